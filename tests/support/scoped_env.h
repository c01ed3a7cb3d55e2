#pragma once
// An environment variable set for one scope and put back as it was: tests of
// one program share the process environment, and a variable left pointing at
// a removed directory breaks every later test that reads it.
#include <cstdlib>
#include <optional>
#include <string>

namespace test {

class ScopedEnv {
  public:
    // `value` null: the variable is removed for the scope.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) before_ = old;
        if (value != nullptr)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, value.c_str()) {}
    ~ScopedEnv() {
        if (before_)
            ::setenv(name_.c_str(), before_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> before_;
};

} // namespace test

#pragma once
// The handles the library gives its clients (network objects, events) are
// tokens, not addresses: a table maps each token it issued to its object, and
// anything else a client passes - a freed, foreign or made-up handle, or a
// pointer to junk - finds nothing and is never dereferenced. Tokens come from
// one counter that never repeats, so a stale token cannot name a later object
// at the same address; on 64-bit systems they lie where no pointer can.
//
// The table holds its objects by shared pointer: a call that found an object
// keeps it alive until it returns, even when another thread removes it from
// the table meanwhile.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

// A fresh token: never 0, positive as a signed value, on 64-bit systems never an address.
uintptr_t apiNewToken();

template <class T> class ApiHandleTable {
  public:
    // The object's token as a handle.
    void* add(std::shared_ptr<T> object) {
        const uintptr_t token = apiNewToken();
        std::lock_guard g(mutex_);
        entries_.emplace(token, std::move(object));
        return reinterpret_cast<void*>(token);
    }
    // The handle's object; null for a handle this table did not issue or has removed.
    std::shared_ptr<T> find(const void* handle) const {
        std::lock_guard g(mutex_);
        const auto it = entries_.find(reinterpret_cast<uintptr_t>(handle));
        return it != entries_.end() ? it->second : nullptr;
    }
    // The entry of an object the library itself holds by address.
    std::shared_ptr<T> findObject(const T* object) const {
        std::lock_guard g(mutex_);
        const auto it = entryOf(entries_, object);
        return it != entries_.end() ? it->second : nullptr;
    }
    void* handleOf(const T* object) const {
        std::lock_guard g(mutex_);
        const auto it = entryOf(entries_, object);
        return it != entries_.end() ? reinterpret_cast<void*>(it->first) : nullptr;
    }
    // Takes the entry out; null when there was none (so only one caller gets it).
    std::shared_ptr<T> remove(const void* handle) {
        std::lock_guard g(mutex_);
        const auto it = entries_.find(reinterpret_cast<uintptr_t>(handle));
        if (it == entries_.end()) return nullptr;
        std::shared_ptr<T> object = std::move(it->second);
        entries_.erase(it);
        return object;
    }
    std::shared_ptr<T> removeObject(const T* object) {
        std::lock_guard g(mutex_);
        const auto it = entryOf(entries_, object);
        if (it == entries_.end()) return nullptr;
        std::shared_ptr<T> taken = std::move(it->second);
        entries_.erase(it);
        return taken;
    }

  private:
    // A linear search: a process holds a few networks at most.
    template <class Map> static auto entryOf(Map& entries, const T* object) {
        auto it = entries.begin();
        while (it != entries.end() && (object == nullptr || it->second.get() != object))
            ++it;
        return it;
    }

    mutable std::mutex mutex_;
    std::map<uintptr_t, std::shared_ptr<T>> entries_;
};

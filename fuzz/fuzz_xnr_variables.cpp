// Variable file of an XNR database; the records come out sorted.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "comm/xnr_files.h"
#include "fuzz/fuzz_target.h"

KESTRA_FUZZ_TARGET(fuzz_xnr_variables) {
    std::vector<XnrVariable> vars;
    int line = 0;
    int n = parseVarFile(std::string_view(reinterpret_cast<const char*>(data), size), vars, line);
    if (n > XnrMaxVariables) __builtin_trap();
    for (size_t i = 1; n > 0 && i < vars.size(); ++i)
        if (xnrCompareNames(vars[i - 1].name, vars[i].name) > 0) __builtin_trap();
    return 0;
}

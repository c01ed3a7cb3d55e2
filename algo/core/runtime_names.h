#pragma once
// What generated code calls in the controller's run-time library and include
// files, spelled once for every emitter: routines (delayed calls), filter and
// table macros, the timer register, the per-sample constants and the C stack.
namespace rtnames {

// Routines: "divf" dividend f0, divisor f12, quotient f0 (all-ones word on a
// zero divisor); "sqrt" argument and result f2; "sina"/"cosa" angle f2, result f4.
inline constexpr const char* Divf = "divf";
inline constexpr const char* Sqrt = "sqrt";
inline constexpr const char* Sina = "sina";
inline constexpr const char* Cosa = "cosa";

// Macros of the include files.
inline constexpr const char* MacroSof = "SOF";
inline constexpr const char* MacroLpf = "LPF";
inline constexpr const char* MacroSrat = "SRAT";
inline constexpr const char* MacroZrat = "ZRAT";
inline constexpr const char* MacroLutFloat = "LUT1DTABLEFLOAT";
inline constexpr const char* MacroLutInt = "LUT1DTABLEINT";
inline constexpr const char* MacroLutXy = "LUT1DXY";
inline constexpr const char* GuardLut = "INCLUT1D";
inline constexpr const char* GuardLutXy = "INCLUT1DXY";

// The timer register and the per-sample constants (each also in a per-axis form).
inline constexpr const char* Tcount = "tcount";
inline constexpr const char* CnstDt = "cnst_dt";
inline constexpr const char* CnstSr = "cnst_sr";
inline constexpr const char* Cnst2PiSr = "cnst_2pi_sr";

// The C run-time stack of custom C blocks.
inline constexpr const char* Cstack = "cstack";
inline constexpr const char* CstkSize = "CSTKSIZE";

} // namespace rtnames

// The rows of the fixed name tables. Their order is part of the program:
// widgets, windows and settings files refer to rows by index.
#include "mainwin/var_name_tables.h"

#include <cstring>

// clang-format off
const std::array<VarNameRow, VarNameCount> VarNameTable = {{
    {"vel_max", 1}, {"acc", 1}, {"dcc", 1}, {"dcc_kill", 1}, {"sw1_pos", 2}, // 0
    {"sw2_pos", 2}, {"new_sm_fac", 0}, {"ref_pos", 2}, {"locate_pos", 0}, {"curr_lim", 0}, // 5
    {"curr_tau", 0}, {"max_err", 3}, {"v_a_l", 0}, {"enc_360", 3}, {"st_phase", 0}, // 10
    {"enc_pos", 3}, {"vel_ff", 0}, {"jvl", 0}, {"m_type", 0}, {"prf_st", 0}, // 15
    {"stop_m", 0}, {"trg", 2}, {"enc_sc", 0}, {"enc_sgn", 0}, {"e_pointer", 3}, // 20
    {"en", 0}, {"sm_ampl", 0}, {"s_pointer", 0}, {"st_offs", 0}, {"v_p_g", 0}, // 25
    {"p_p_g", 0}, {"p_i_g", 0}, {"p_a_l", 0}, {"v_i_g", 0}, {"#fclk", 0}, // 30
    {"sof_fr", 0}, {"sof_xi", 0}, {"sof_k1", 0}, {"sof_k2", 0}, {"nf_fr", 0}, // 35
    {"nf_xi", 0}, {"nf_k1", 0}, {"nf_k2", 0}, {"I_flag", 0}, {"del", 0}, // 40
    {"p2p_st", 0}, {"one_t", 0}, {"curr_abs", 0}, {"command", 0}, {"acc_ff_g", 0}, // 45
    {"p_a_out", 0}, {"enc_d", 0}, {"enc_d_f", 0}, {"pos_err", 0}, {"vel_err", 0}, // 50
    {"p_i_out", 0}, {"v_i_out", 0}, {"tacho_mode", 0}, {"tacho_g", 0}, {"tacho_offs", 0}, // 55
    {"tacho_v_low", 0}, {"tacho_vel", 0}, {"T_low_ff", 0}, {"T_high_lim", 0}, {"T", 0}, // 60
    {"comm_d_z", 0}, {"comm_k", 0}, {"vpg_run", 0}, {"vpg_idle", 0}, {"vig_extra", 0}, // 65
    {"vig_offs_up", 0}, {"vig_offs_dn", 0}, {"ppg_run", 0}, {"ppg_idle", 0}, {"vig_run", 0}, // 70
    {"vig_idle", 0}, {"start_pos", 2}, {"end_pos", 2}, {"fg", 0}, {"in_klim", 0}, // 75
    {"diff_acc", 0}, {"ienc_mode", 0}, {"ienc_sgn", 0}, {"ref_pos_ext", 0}, {"tacho_type", 0}, // 80
    {"tacho_gidle", 0}, {"tacho_grun", 0}, {"acc_ff", 0}, {"tmpovr_fl", 0}, {"#first_init", 0}, // 85
    {"ppg_stop", 0}, {"vel_ff_g", 0}, {"bl_delta", 0}, {"vel_max1", 0}, {"jvl1", 0}, // 90
    {"vpg_stop", 0}, {"vig_stop", 0}, {"hold_pos", 1}, {"hold_delta", 1}, {"aenc_sin", 0}, // 95
    {"aenc_cos", 0}, {"enc", 0}, {"#test_mode", 0}, {"#samp_rate", 0}, {"upload_pos", 1}, // 100
    {"enc_sin", 0}, {"enc_cos", 0}, {"enc_ab", 0}, {"enc_err", 0}, {"enc_err_q", 0}, // 105
    {"enc_err_l", 0}, {"enc_sin_g", 0}, {"enc_cos_g", 0}, {"enc_s_ofs", 0}, {"enc_c_ofs", 0}, // 110
    {"enc_th", 0}, {"dl", 0}, {"enc_delta", 0}, {"ref_pos_k", 0}, {"enc_err_fl", 0}, // 115
    {"enc_mode", 0}, {"enc_auto_fl", 0}, {"Aenc_sgn", 0}, {"pig_run", 0}, {"pig_idle", 0}, // 120
    {"pig_stop", 0}, {"pig_dz", 0}, {"enc_fr_idle", 0}, {"alt_f_idle", 0}, {"target", 2}, // 125
    {"kes_ver", 0}, {"curr", 0}, {"p2p_del", 0}, {"p2p_pos1", 2}, {"p2p_pos2", 2}, // 130
    {"curr_drv_peak", 0}, {"curr_drv_ptime", 0}, {"curr_drv_cont", 0}, {"curr_mot_peak", 0}, {"curr_mot_ptime", 0}, // 135
    {"curr_mot_cont", 0}, {"command_max", 0}, {"vel_fb", 0}, {"st_cg", 0}, {"st_ppg", 0}, // 140
    {"st_pig", 0}, {"st_vpg", 0}, {"st_i_out", 0}, {"avr_curr", 0}, {"vel_ff_th", 0}, // 145
    {"enc_delta_max", 0}, {"#aenc_res", 0}, {"jerk", 1}, {"jerk_mode", 0}, {"vpg", 0}, // 150
    {"vel_ff_in", 0}, {"CG", 0}, {"rq_mode", 0}, {"rq_mode_a", 0}, {"rq_pos", 0}, // 155
    {"rq_vel", 0}, {"rq_ins_vel", 0}, {"encerr_fl", 0}, {"enc_360_div", 0}, {"index_vel", 1}, // 160
    {"index_dist", 2}, {"home_vel", 1}, {"enc_pos_act", 2}, {"home_dist", 1}, {"enc_mulFac", 0}, // 165
    {"sof.fr", 0}, {"sof.xi", 0}, {"sof.k1", 0}, {"sof.k2", 0}, {"nf.fr", 0}, // 170
    {"nf.xi", 0}, {"nf.k1", 0}, {"nf.k2", 0}, {"temperature", 0}, {"clark_mode", 0}, // 175
    {"Ucurr_ext", 0}, {"Ucurr", 0}, {"Uvolt", 0}, {"Vvolt", 0}, {"Uvolt_max", 0}, // 180
    {"Ucurr_err", 0}, {"#Vbus", 0}, {"Upi.kp", 0}, {"Upi.ki", 0}, {"Ucf.fr", 0}, // 185
    {"Vcurr_ext", 0}, {"Vcurr", 0}, {"dc_bl", 0}, {"oper_mode", 0}, {"tst_ph_err", 0}, // 190
    {"tst_ph_offs", 0}, {"pulse_mode", 0}, {"pulse_dir", 0}, {"cmd_ext_N", 0}, {"cmd_ext_M", 0}, // 195
    {"cmd_ext_p", 0}, {"cmd_ext_v_sc", 0}, {"cmd_ext_v_dz", 0}, {"cmd_ext_i_sc", 0}, {"cmd_ext_i_dz", 0}, // 200
    {"cmd_ext", 0}, {"StIdenext", 0}, {"cmd_pwm_mode", 0}, {"smcl_max_perr", 0}, {"f1.fr", 0}, // 205
    {"f1.xi", 0}, {"f1.k1", 0}, {"f1.k2", 0}, {"f2.fr", 0}, {"f2.xi", 0}, // 210
    {"f2.k1", 0}, {"f2.k2", 0}, {"cntperunit", 0}, {"sg_run", 0}, {"sg_stop", 0}, // 215
    {"sg_idle", 0}, {"tr", 0}, {"tr_move_time", 0}, {"tr_setl_time", 0}, {"tr_move_setl", 0}, // 220
    {"#Vcmd", 0}, {"#Vcmd_offs", 0}, {"rotaryType", 0}, {"pitchScrew", 0}, {"#ver_mdp", 0}, // 225
    {"curr_cl_bw", 0}, {"forceConstant", 0}, {"mass", 0}, {"mInert", 0}, {"gearRatyio", 0}, // 230
    {"Aenc_mode", 0}, {"Benc_mode", 0}, {"Aenc_mulFac", 0}, {"Aenc_sin_v", 0}, {"Aenc_cos_v", 0}, // 235
    {"#id_fb_type", 0}, {"#Vcmd_avr_cnt", 0}, {"#Vcmd_avr", 0}, {"sm_ampl_ainv", 0}, {"#in_xor", 0}, // 240
    {"fall_rise", 0}, {"StIdRL", 0}, {"StIdLL", 0}, {"StIdmotTOvr", 0}, {"volt_abs2", 0}, // 245
    {"volt_warn_win", 0}, {"pos_err_warn_win", 0}, {"vel_err_warn_win", 0}, {"#I1", 0}, {"#I2", 0}, // 250
    {"#I3", 0}, {"#I4", 0}, {"#I5", 0}, {"#I6", 0}, {"#I7", 0}, // 255
    {"#I8", 0}, {"#I9", 0}, {"#I10", 0}, {"#I11", 0}, {"#I12", 0}, // 260
    {"#O1", 0}, {"#O2", 0}, {"#O3", 0}, {"#O4", 0}, {"sw_pos_prot_en", 0}, // 265
    {"StIdhome", 0}, {"Resistance", 0}, {"Inductance", 0}, {"ref_vel", 3}, {"index_tout", 0}, // 270
    {"StIdOutBrake", 0}, {"vel_stop", 0}, {"delBrkToDis", 0}, {"delMaxEnToBrk", 0}, {"#PULLA", 0}, // 275
    {"#PULLB", 0}, {"#PULLC", 0}, {"#PULLD", 0}, {"ref_acc", 0}, {"disturb", 0}, // 280
    {"#out_xor", 0}, {"curr_olp", 0}, {"errmap", 0}, {"emap_en", 0}, {"emap_pos_in", 1}, // 285
    {"emap_error", 0}, {"hw_lim_prot_en", 0}, {"rtr_sm_pos", 0}, {"hall_lut_init", 0}, {"hall_lut", 0}, // 290
    {"hall_bits", 0}, {"hall_mode", 0}, {"jog_vel", 0}, {"jog_acc", 0}, {"jog_wdog_cnt", 0}, // 295
    {"move_fl", 0}, {"tr_time", 0}, {"#pullupdn", 0}, {"emu_N", 0}, {"emu_M", 0}, // 300
    {"Ucf.xi", 0}, {"initDefFl", 0}, {"vel_fbf", 0}, {"rip_vel_max", 0}, {"index_offs", 1}, // 305
    {"cmd_pwm_in", 0}, {"StIdReset", 0}, {"name_mot_modl", 0}, {"name_mot_manuf", 0}, {"name_enc_modl", 0}, // 310
    {"name_enc_manuf", 0}, {"en_sw", 0}, {"dont_use_ab", 0}, {"rtr_pos", 0}, {"#lcd_password", 0}, // 315
    {"dcbl_pulse_mode", 0}, {"dcbl_pulse_amp", 0}, {"dcbl_pulse_del", 0}, {"resolver_div", 0}, {"emu_i_radius", 0}, // 320
    {"emu_i_jitter", 0}, {"#id_pwr_board", 0}, {"resA.flag", 0}, {"resA.gr_period", 0}, {"r_compens_en", 0}, // 325
    {"resA_vel_learn", 0}, {"home_smooth", 0}, {"enc_wrap", 0}, {"vsf.fr", 0}, {"vsf.xi", 0}, // 330
    {"vsf_en", 0}, {"log_puiErr", 0}, {"log_puiErrLastTime", 0}, {"log_puiWarn", 0}, {"log_puiWarnLastTime", 0}, // 335
    {"latch_err_tdrv", 0}, {"latch_err_underv", 0}, {"autoTune", 0}, {"backlash", 0}, {"log_puiTimeLog", 0}, // 340
    {"log_LastTimeIndex", 0}, {"#CN2_BRK", 0}, {"p_a_l_new", 0}, {"keepBrkActive", 0}, {"fric_comp_up", 0}, // 345
    {"fric_comp_down", 0}, {"guiIsActive", 0}, {"vig", 0}, {"ppg", 0}, {"pig", 0}, // 350
    {"v_i_l", 0}, {"p_i_l", 0}, {"home_option", 0}, {"home_DIR", 0}, {"home_left_SW", 0}, // 355
    {"home_right_SW", 0}, {"home_opt0_index", 0}, {"home_wall_CurrThrshld", 0}, {"home_wall_CurrTime", 0}, {"home_select_Speed", 0}, // 360
    {"home_search_option", 0}, {"StIdNearHome", 0}, {"StIdClrErr", 0}, {"StIdInvCmd", 0}, {"StId2ndCG", 0}, // 365
    {"second_cg", 0}, {"StId2ndVPG", 0}, {"second_vpg", 0}, {"f1_fr", 0}, {"f1_xi", 0}, // 370
    {"f1_k1", 0}, {"f1_k2", 0}, {"f2_fr", 0}, {"f2_xi", 0}, {"f2_k1", 0}, // 375
    {"f2_k2", 0}, {"vil", 0}, {"pig_lim", 0}, {"StIdZSC", 0}, {"StIdINH", 0}, // 380
    {"StIdPS", 0}, {"StIdAbort", 0}, {"StIdClrPE", 0}, {"oper_mode1", 0}, {"oper_mode2", 0}, // 385
    {"StId2ndOperMode", 0}, {"StIdStartHome", 0}, {"MotorNum", 0}, {"Motr_Set", 0}, {"rotor_inertia", 0}, // 390
    {"StIdDiv1", 0}, {"StIdDiv2", 0}, {"cmd_ext_N2", 0}, {"cmd_ext_N3", 0}, {"cmd_ext_N4", 0}, // 395
    {"InVel_Value", 0}, {"delRelsBrk", 0}, {"Use_DynamicBrk", 0}, {"PulseLevel", 0}, {"f3.fr", 0}, // 400
    {"f3.xi", 0}, {"f3.k1", 0}, {"f3.k2", 0}, {"f4.fr", 0}, {"f4.xi", 0}, // 405
    {"f4.k1", 0}, {"f4.k2", 0}, {"f3_fr", 0}, {"f3_xi", 0}, {"f3_k1", 0}, // 410
    {"f3_k2", 0}, {"f4_fr", 0}, {"f4_xi", 0}, {"f4_k1", 0}, {"f4_k2", 0}, // 415
    {"Benc_sgn", 0}, {"Benc_mulFac", 0}, {"enc_sin_v", 0}, {"enc_cos_v", 0}, {"enc_freq", 0}, // 420
    {"enc_ab_err", 0}, {"enc_ab_err_fl", 0}, {"Wcurr_ext", 0}, {"Wcurr", 0}, {"Wvolt", 0}, // 425
    {"#QVAPPLA", 0}, {"lag1_fr", 0}, {"lag1_k", 0}, {"lag2_fr", 0}, {"lag2_k", 0}, // 430
    {"lead1_fr", 0}, {"lead1_k", 0}, {"lead2_fr", 0}, {"lead2_k", 0}, {"home_mov_back", 1}, // 435
    {"map_acc", 1}, {"map_vel", 1}, {"emap_interval", 1}, {"emap_startp", 1}, {"gant_sum", 4}, // 440
    {"gant_diffm", 4}, {"sw_prot_errcnt", 0}, {"#ik_st", 0}, {"ik_one_rev", 0}, {"locate_deg", 0}, // 445
    {"---", 0}, {"aspi_bit", 0}, {"cmd_amp_ext", 0}, {"Qierr", 0}, {"Qcurr", 0}, // 450
}};

// Row 10, `exe_sm`, must stay at that index because `FuncExeSm` is defined as 10. A row is a fixed
// array of `FuncNameSize` characters, so a name may have at most 24 characters plus the
// terminator. If `FuncNameCount` is raised without adding a row, the new last row is zero-filled
// and reads as an empty name, with no compile error. The `#` on `SaveToFlash` and `EmrgStop`
// follows the same global-name rule as in the variable table.
const std::array<std::array<char, FuncNameSize>, FuncNameCount> FuncNameTable = {{
    {"#SaveToFlash"}, {"#EmrgStop"}, {"dcbl_start"}, {"p2p"}, {"init_exec"}, {"exe_en"},
    {"exe_dis"}, {"move_exe"}, {"smcl_start"}, {"hall_tune"}, {"exe_sm"}, {"resolver_learning"},
}};

// Unlisted alternatives are zero-filled and so read as empty: row 3 holds `flt`, `Fault` and
// `hflt`, and its fourth slot is empty. Names are not unique across rows, for example `ready` is
// in rows 45 and 49 and `Ae_err` in rows 12 and 19, so a row has to be identified by its index and
// not by its name. `AxisFailStateList` and `StateDsbl` hold such indices, so inserting a row in
// the middle would silently make them point at other states.
const std::array<AxisStateRow, AxisStateCount> AxisStateTable = {{
    {{"run"}, ""}, // 0
    {{"home", "LL"}, ""}, // 1
    {{"lim", "RL"}, ""}, // 2
    {{"flt", "Fault", "hflt"}, "Driver fault"}, // 3
    {{"sw1_flag"}, "Left SW limit"}, // 4
    {{"sw2_flag"}, "Right SW limit"}, // 5
    {{"pe", "POSerr"}, "Position error too big"}, // 6
    {{"tmpovr", "I2Terr"}, "Soft-thermal threshold reached"}, // 7
    {{"dsbl"}, "Enable"}, // 8
    {{"stp"}, ""}, // 9
    {{"dcbl"}, ""}, // 10
    {{"ind", "Aind"}, ""}, // 11
    {{"enca_err", "Ae_err"}, ""}, // 12
    {{"up"}, ""}, // 13
    {{"err"}, ""}, // 14
    {{"h1_lim"}, ""}, // 15
    {{"h2_lim"}, ""}, // 16
    {{"cmerr", "MHTerr"}, "Current monitor error"}, // 17
    {{"e_err"}, ""}, // 18
    {{"Ae_err"}, "Encoder error"}, // 19
    {{"Be_err"}, "Second encoder error"}, // 20
    {{"LL"}, "Left HW limit"}, // 21
    {{"RL"}, "Right HW limit"}, // 22
    {{"lim_err"}, "axis arrived to HW limit"}, // 23
    {{"dc"}, ""}, // 24
    {{"tamp_err"}, "Over heat (estimated)"}, // 25
    {{"edelerr"}, "Dual loop encoders different out of range"}, // 26
    {{"termistor", "Temp_Drv"}, "Amplifier over temperature"}, // 27
    {{"hall"}, ""}, // 28
    {{"#under_hv"}, "Under voltage detected"}, // 29
    {{"#over_hv"}, "Software over voltage detected"}, // 30
    {{"#IC_RELAY_CMD"}, "Relay for Vbus"}, // 31
    {{"DRV_OC_FLT"}, "Motor short (over current) detected"}, // 32
    {{"DRV_OV_FLT"}, "Over voltage detected"}, // 33
    {{"Temp_Mot"}, "Motor over temperature sensor activated"}, // 34
    {{"pwm_worn"}, "Servo voltage big"}, // 35
    {{"pos_err_worn"}, "Position error warning"}, // 36
    {{"vel_err_worn"}, "Velocity error warning"}, // 37
    {{"lim_curr"}, "Current limited"}, // 38
    {{"lim_acc"}, "Acceleration limited"}, // 39
    {{"lim_vel"}, "Velocity limited"}, // 40
    {{"stop"}, "In position (target Radius)"}, // 41
    {{"emap_active"}, "Error map active"}, // 42
    {{"5V_ENC_FAIL"}, "5V for encoder card fail"}, // 43
    {{"mot_discon"}, "Motor maybe disconnected"}, // 44
    {{"ready"}, "axis enabled and phase initilized"}, // 45
    {{"homed"}, "axis pass homming"}, // 46
    {{"both_hwl"}, "Both HW limits are active"}, // 47
    {{"en_sw"}, "Software enable"}, // 48
    {{"ready"}, "Servo ready"}, // 49
    {{"ph_err"}, "Phase initialization error"}, // 50
    {{"emu_ind"}, "Emulation index"}, // 51
    {{"r_compensation"}, "resolver offset map compensation active"}, // 52
    {{"ZSPD"}, "Zero Speed Detected"}, // 53
    {{"In_Vel"}, "In Velocity"}, // 54
    {{"sim"}, "simulation mode"}, // 55
    {{"algrun"}, "kestra algorithm run"}, // 56
    {{"Bind"}, "secondary encoder index"}, // 57
    {{"sw_prot"}, "SW protection happen"}, // 58
    {{"IK"}, "axis is in Inverse kinematic mode"}, // 59
}};
// clang-format on

const std::array<int, AxisFailStateCount> AxisFailStateList = {8, 3, 6, 7, 17, 19, 20, 23, 25, 26, 27, 34};

// `tableName` must be a non-null, terminated string, since its first character is read without a
// check. An empty table name gives the prefix alone.
std::string composeName(std::string_view prefix, const char* tableName) {
    // Only the first character is tested and dropped, and the prefix is ignored in this case:
    // `#Vbus` gives `Vbus` for prefix X as well as for prefix Y. A mark further inside a name
    // would be kept as ordinary text.
    if (tableName[0] == GlobalNameMark) return std::string(tableName + 1);
    // The prefix is copied first because a `string_view` need not be terminated and cannot be
    // added to directly. No separator is put between the parts, so prefix Y and `enc_360` give
    // `Yenc_360`.
    std::string out(prefix);
    out += tableName;
    return out;
}

// Looks up the row and leaves the prefix rule to `composeName`, so both functions treat global
// names alike. Row 186 with prefix X gives `Vbus`, and row 217 gives `Xcntperunit`.
std::string composeVarName(int k, std::string_view prefix) {
    // Valid rows are 0 to 454. The table has no row with an empty name, so an empty result can
    // only mean a bad index. That covers the -1 that `varIndexOfName` returns for an unknown name,
    // which may be passed in here directly.
    if (k < 0 || k >= VarNameCount) return {};
    // The cast to an unsigned index is sound only after the range test above, as a negative `k`
    // would otherwise become a huge index.
    return composeName(prefix, VarNameTable[static_cast<size_t>(k)].name);
}

namespace {

// Cuts a trailing "[n]" (decimal digits only) off `name`; false when there is none.
bool cutElementSuffix(std::string& name, int& element) {
    // Three characters is the shortest possible suffix, such as `[0]`. The length test has to come
    // first because `back()` must not be called on an empty string.
    if (name.size() < 3 || name.back() != ']') return false;
    // Searching from the end finds the bracket of the last suffix, so `a[1][2]` loses just `[2]`
    // and keeps `a[1]` as its name.
    const size_t open = name.rfind('[');
    // The `npos` test must precede the addition, which would wrap around. The second test rejects
    // empty brackets: in `a[]` the bracket is at 1 and the size is 3, so 1 + 2 >= 3 holds. With
    // `a[7]` the size is 4 and the digits are read.
    if (open == std::string::npos || open + 2 >= name.size()) return false;
    // Builds the number digit by digit from the left: for `hall_lut[12]` it becomes 1 and then 12.
    // Leading zeros do no harm, so `[007]` gives 7.
    long n = 0;
    // The bound `i + 1 < size` stops before the closing bracket, which would otherwise fail the
    // digit test.
    for (size_t i = open + 1; i + 1 < name.size(); ++i) {
        const char c = name[i];
        // A sign, a space or a letter makes the whole suffix invalid, so `a[-1]` and `a[ 1]` are
        // left uncut.
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
        if (n > 0x7FFFFFFF) return false;
    }
    // Both outputs are written only here, after the checks have passed. On a false return `name`
    // and `element` are therefore unchanged, which `varIndexOfName` relies on for its default of
    // 0.
    element = static_cast<int>(n);
    // Removes everything from the bracket to the end. For a name that is just `[5]` this leaves an
    // empty string, which then matches no table row.
    name.erase(open);
    return true;
}

} // namespace

// Expects a name without axis prefix and without `#`: `Vbus` finds row 186, while `#Vbus` and
// `Xen` give -1. The caller's string is shortened even when the search fails, so `foo[3]` returns
// -1 with `name` now `foo` and `element` 3. A caller that needs the original text must keep a
// copy.
int varIndexOfName(std::string& name, int& element) {
    // Must be set before the cut, which leaves `element` alone when there is no valid suffix.
    element = 0;
    // The result can be ignored because a name without a suffix is searched as it stands. As a
    // consequence, `hall_lut` and `hall_lut[0]` both give row 294 and element 0, and the caller
    // cannot tell them apart afterwards.
    cutElementSuffix(name, element);
    // A linear search from row 0, so if two rows ever compared equal, the lower index would win.
    // This includes a `#` row and a plain row that differ only in the mark.
    for (int k = 0; k < VarNameCount; ++k) {
        const char* row = VarNameTable[static_cast<size_t>(k)].name;
        // Moves the local pointer past the mark and leaves the table itself untouched.
        if (row[0] == GlobalNameMark) ++row;
        // Compares the full text and is case-sensitive: `cg` does not find the row `CG`, and `enc`
        // does not stop at `enc_360`.
        if (name == row) return k;
    }
    return -1;
}

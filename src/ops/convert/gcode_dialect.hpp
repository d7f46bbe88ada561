#pragma once
// How one family of controllers spells each action: the dialect record the G-code encoder reads.
#include <cstdint>
#include <string>
#include <vector>

namespace kelvane::ops::convert {

// Templates are rendered with the named-template language; texts are written as they are.  Built once,
// never changed.
struct GcodeDialectSpec {
    std::string laser_on = "M4 S{power:.0f}";
    std::string laser_off = "M5";
    std::string tool_change = "T{tool_number}";
    std::string set_speed = "G1 F{speed:.0f}";
    std::string travel_move = "G0{x_cmd}{y_cmd}{z_cmd}{extra_cmd}{f_command}{s_command}";
    std::string linear_move = "G1{x_cmd}{y_cmd}{z_cmd}{extra_cmd}{f_command}{s_command}";
    std::string arc_cw = "G2{x_cmd}{y_cmd}{z_cmd} I{i} J{j}{extra_cmd}{f_command}{s_command}";
    std::string arc_ccw = "G3{x_cmd}{y_cmd}{z_cmd} I{i} J{j}{extra_cmd}{f_command}{s_command}";
    std::string air_assist_on = "M8";
    std::string air_assist_off = "M9";
    std::string bezier_cubic;
    std::string spindle_on_cw = "M3 S{rpm}";
    std::string spindle_on_ccw = "M4 S{rpm}";
    std::string spindle_off = "M5";
    std::string coolant_flood = "M8";
    std::string coolant_mist = "M7";
    std::string coolant_off = "M9";
    std::string dwell = "G4 P{seconds:.3f}";
    std::vector<std::string> preamble = {"G90"};
    std::vector<std::string> postscript = {"M30"};
    bool inject_wcs_after_preamble = false;
    bool can_g0_with_speed = false;
    bool omit_unchanged_coords = true;  // never on a move from a position that is not known
    bool continuous_laser_mode = false;
    bool modal_feedrate = false;
    std::uint8_t gcode_precision = 3;
    std::string focus_laser_on;

    bool operator==(const GcodeDialectSpec&) const = default;
};

}  // namespace kelvane::ops::convert

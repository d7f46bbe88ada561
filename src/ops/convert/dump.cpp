// The text dump of an Ops: a header and one line per command, for reading by people only.
#include <charconv>
#include <cmath>
#include <string>
#include <variant>

#include "lib/float_format.hpp"
#include "ops/container/ops.hpp"
#include "ops/enums.hpp"

namespace kelvane::ops::container {
namespace {

// Three decimals, correctly rounded from the exact binary value (ties to even), in the C locale
// whatever the process locale is.
void put_number(std::string& out, double v) { append_float_fixed(out, v, 3, 0); }

void put_index(std::string& out, std::size_t v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void put_point(std::string& out, double x, double y) {
    out += '(';
    put_number(out, x);
    out += ',';
    put_number(out, y);
}

}  // namespace

std::string Ops::format_dump() const {
    const auto cmds = commands();
    std::string out;
    out.reserve(16 + cmds.size() * 48);
    out += "Ops { len: ";
    put_index(out, cmds.size());
    out += " }\n";
    for (std::size_t k = 0; k < cmds.size(); ++k) {
        const OpNode& n = cmds[k];
        out += "  [";
        put_index(out, k);
        out += "] ";
        out += name(n.command_type());
        if (n.is_moving()) {
            out += " end=";
            put_point(out, n.end.x, n.end.y);
            out += ',';
            put_number(out, n.end.z);
            out += ')';
            if (const auto* arc = std::get_if<ArcTo>(&n.category)) {
                out += " arc=(i=";
                put_number(out, arc->data->i);
                out += ",j=";
                put_number(out, arc->data->j);
                out += arc->data->clockwise ? ",cw=true)" : ",cw=false)";
            } else if (const auto* b = std::get_if<BezierTo>(&n.category)) {
                out += " bezier=(control1=";
                put_point(out, b->data->control1.x, b->data->control1.y);
                out += "),control2=";
                put_point(out, b->data->control2.x, b->data->control2.y);
                out += "))";
            }
        }
        out += '\n';
    }
    return out;
}

}  // namespace kelvane::ops::container

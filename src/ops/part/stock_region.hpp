#pragma once
// Where the material of one face is: the outer edge of its stock and the islands that stay uncut.  A
// plain value; nothing about orientation or containment is checked (consumers take the boundary as the
// outside and the islands as holes, whatever the direction of their rings).
#include "geo/types.hpp"

namespace kelvane::ops::part {

struct StockRegion {
    geo::Polygon boundary;
    geo::PolygonGroup islands;
    bool operator==(const StockRegion&) const = default;
};

}  // namespace kelvane::ops::part

// Where a console stands, as the cloud and the invitations describe it.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "kit/json.h"

namespace tv::location {

// Latitude and longitude keep the exact decimal text in which they arrived, so a stored value
// is written back digit for digit (an empty one as 0).
struct Location {
  tv::json::Number Lat;
  tv::json::Number Long;
  std::string Text;
  int64_t Radius = 0;

  static constexpr auto JsonFields() {
    using tv::json::Field;
    return std::make_tuple(Field("lat", &Location::Lat), Field("long", &Location::Long),
                           Field("text", &Location::Text, tv::json::kOmitEmpty),
                           Field("radius", &Location::Radius, tv::json::kOmitEmpty));
  }
  friend bool operator==(const Location&, const Location&) = default;
};

}  // namespace tv::location

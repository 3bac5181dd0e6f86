#pragma once

// The JSON layer: strict reading (json_reader.hpp), typed decoding with the fixed
// failure phrases (json_decode.hpp), records declared once (json_record.hpp),
// generic values (json_value.hpp), errors (json_error.hpp) and writing
// (json_writer.hpp).

#include "base/json_decode.hpp"
#include "base/json_error.hpp"
#include "base/json_reader.hpp"
#include "base/json_record.hpp"
#include "base/json_value.hpp"
#include "base/json_writer.hpp"

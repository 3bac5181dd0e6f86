#include "base/json_value.hpp"

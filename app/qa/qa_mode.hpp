#pragma once

// Whether this launch is a QA launch. The QA harness is entered only through
// environment variables; a normal launch never sees any of it.

#include <string_view>

namespace roost {

// True when some environment variable's name begins with "TARNOCKROOST_QA_",
// or BASTION_PROBE is exactly "1". Reads the environment on every call.
[[nodiscard]] bool qa_mode_active();

// Records why start-up refused a QA launch, as the whole content of
// `qa-startup-error.log` in an absolute BASTION_DATA_DIR (line breaks become
// blanks). Silent on every failure.
void qa_startup_error_write(std::string_view message);

} // namespace roost

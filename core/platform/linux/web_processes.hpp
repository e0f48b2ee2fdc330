#pragma once

namespace quorvel::platform {

// Settings for the web processes the program starts, which inherit its environment: call before
// the first web view exists. A value the user set stays as it is.
void prepare_web_process_environment();

}  // namespace quorvel::platform

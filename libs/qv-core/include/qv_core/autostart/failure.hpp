#pragma once
// A failure of the login registration: a message with the chain of causes
// that led to it, outermost first ("write /home/u/.config/systemd/user/x",
// "Permission denied (os error 13)").

#include <qv_base/error_chain.hpp>
#include <qv_base/io_error.hpp>

namespace qv_core::resident::autostart {

using Failure = qv_base::ErrorChain;
using qv_base::os_error_text;

}  // namespace qv_core::resident::autostart

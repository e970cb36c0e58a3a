// Logging of the peer-link library. Everything goes through the service's levelled logger, so
// the library's lines share its format, levels and log file. Never pass a secret, a password or
// key material to these functions.
#pragma once

#include "daemon/logger/log.h"

namespace tv::peerlink::logger {

using tv::logger::Debug;
using tv::logger::Debugf;
using tv::logger::Emerg;
using tv::logger::Error;
using tv::logger::Errorf;
using tv::logger::Info;
using tv::logger::Infof;
using tv::logger::Notice;
using tv::logger::Noticef;
using tv::logger::Panic;
using tv::logger::Panicf;
using tv::logger::Warning;
using tv::logger::Warningf;

}  // namespace tv::peerlink::logger

// The project's error type (quarlo/result.h), spoken unqualified inside namespace web.
#pragma once

#include "quarlo/result.h"

namespace web {

using quarlo::Error;
using quarlo::make_error;
using quarlo::Result;

}  // namespace web

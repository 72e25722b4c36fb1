#pragma once
// The CF-like layer: reference-counted strings, file URLs and bundles.

#include "platform/coreaudio/cf/CFBase.h"
#include "platform/coreaudio/cf/CFBundle.h"
#include "platform/coreaudio/cf/CFString.h"
#include "platform/coreaudio/cf/CFURL.h"

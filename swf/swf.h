#pragma once
// Reading, changing and writing Flash movies, and assembling their AVM1 code.

#include "swf/avm1.h"
#include "swf/compression.h"
#include "swf/read.h"
#include "swf/signature.h"
#include "swf/streaming.h"
#include "swf/types.h"
#include "swf/write.h"

#pragma once
// The writers of output/ share the atomic, never-replacing file writer of the image layer.
#include "imaging/AtomicFile.h"

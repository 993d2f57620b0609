// Anchors the test-support library; its helpers are header-only so far.
#include "support/alloc_guard.h"
#include "support/sessions.h"

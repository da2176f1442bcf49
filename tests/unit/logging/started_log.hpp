#pragma once
// Moved to support/; this name stays for the suites that still include it from here.
#include "support/started_log.hpp"

#pragma once

// The log is declared with the core's types, which its users already include.
#include "ui/retained/rml/Types.h"

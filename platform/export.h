// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Symbols of the shared platform library that the hosts and the pane module
// share: the control models, the assertion handler, the exception types. They
// must have one definition (one type identity) across the module boundary.
#define ARCHVANE_PLATFORM_API __attribute__((visibility("default")))

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A pane bundle's loadable module: Contents/MacOS/<CFBundleExecutable>,
// opened with the dynamic loader, and the class table it exports.

#include <memory>
#include <string>

#include "base/error.h"
#include "platform/bundle.h"
#include "platform/preference_pane.h"

namespace archvane::host {

class PaneModule {
  public:
    /// Opens the module that `bundle` names and finds its principal class
    /// (NSPrincipalClass) in its class table. An error with a description
    /// when the information lacks a key, the module is missing or cannot be
    /// loaded, it exports no class table, or the table lacks the class.
    static base::Result<std::unique_ptr<PaneModule>> open(const platform::Bundle& bundle);

    /// Closes the module; every object it made must be gone by then.
    ~PaneModule();
    PaneModule(const PaneModule&) = delete;
    PaneModule& operator=(const PaneModule&) = delete;

    const platform::PaneClass& principalClass() const { return *m_principalClass; }

  private:
    PaneModule() = default;
    void* m_handle = nullptr;
    const platform::PaneClass* m_principalClass = nullptr;
};

}  // namespace archvane::host

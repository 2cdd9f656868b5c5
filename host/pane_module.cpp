// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/pane_module.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

namespace archvane::host {

namespace fs = std::filesystem;

// Settles the names and the file on disk before the loader runs, so no module code is executed for
// a bundle that lacks a key or a file. The result holds both the loader handle and the table entry
// found, so the entry must not be used after the module is destroyed.
base::Result<std::unique_ptr<PaneModule>> PaneModule::open(const platform::Bundle& bundle) {
    auto fail = [](std::string why) { return base::Error{base::kNoCode, std::move(why)}; };
    const platform::PlistDictionary& info = bundle.infoDictionary();
    const std::string* executable = platform::findString(info, "CFBundleExecutable");
    if (!executable || executable->empty())
        return fail("The bundle " + bundle.bundlePath() + " names no module (CFBundleExecutable).");
    // The name is joined to Contents/MacOS below: an absolute "/lib/x.so" would replace the whole
    // path, and ".." would name Contents itself.
    if (executable->find('/') != std::string::npos || *executable == "." || *executable == "..")
        return fail("The bundle's module name \"" + *executable + "\" is not a file name.");
    const std::string* className = platform::findString(info, "NSPrincipalClass");
    if (!className || className->empty())
        return fail("The bundle " + bundle.bundlePath() +
                    " names no principal class (NSPrincipalClass).");

    fs::path modulePath = fs::path(bundle.bundlePath()) / "Contents" / "MacOS" / *executable;
    std::error_code ec;
    // With ec, a file system error counts as no regular file and ends in this message instead of
    // an exception.
    if (!fs::is_regular_file(modulePath, ec))
        return fail("The bundle's module " + modulePath.string() + " is missing.");

    // Owned before dlopen, so every failed return below closes an opened handle through the
    // destructor.
    std::unique_ptr<PaneModule> module(new PaneModule());
    // RTLD_NOW: an unresolved symbol fails here, with the loader's message,
    // not later in the middle of an event. RTLD_LOCAL: the pane's own symbols
    // stay out of the host's namespace (the class table is found by dlsym).
    dlerror();
    module->m_handle = dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module->m_handle) {
        // Reading dlerror also clears it, so its text is fetched once and kept.
        const char* why = dlerror();
        return fail("Cannot load the bundle's module " + modulePath.string() + ": " +
                    (why ? why : "unknown error"));
    }
    dlerror();
    void* symbol = dlsym(module->m_handle, platform::kPaneClassTableSymbol);
    if (!symbol)
        return fail("The module " + modulePath.string() + " exports no class table (" +
                    platform::kPaneClassTableSymbol + ").");
    auto tableFunction = reinterpret_cast<platform::PaneClassTableFunction>(symbol);
    const platform::PaneClass* table = tableFunction();
    // The table ends at a null name; a matching entry without a create function is passed over.
    for (const platform::PaneClass* entry = table; entry && entry->name; ++entry) {
        if (*className == entry->name && entry->create) {
            module->m_principalClass = entry;
            return module;
        }
    }
    return fail("The module " + modulePath.string() + " has no class \"" + *className + "\".");
}

PaneModule::~PaneModule() {
    // The handle is still null when dlopen failed.
    if (m_handle) dlclose(m_handle);
}

}  // namespace archvane::host

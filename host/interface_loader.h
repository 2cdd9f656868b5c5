// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The interface resource: Contents/Resources/<NSMainNibFile>.interface, a
// property list naming the pane's controls in layout order. Loading it builds
// the controls as the platform's models and keeps them; the controller only
// refers to them.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "host/control_entry.h"
#include "platform/authorization.h"
#include "platform/bundle.h"
#include "platform/controls.h"
#include "platform/preference_pane.h"
#include "platform/property_list.h"

namespace archvane::host {

class Interface {
  public:
    /// Builds the controls from the resource at `path`: identifiers, initial
    /// states, texts localized through `bundle`'s table `stringsTable`. An
    /// error with a description when the file cannot be read, an object is
    /// malformed (the description names the object and the key), or the
    /// texts come to more than kMaxShownTextBytes.
    static base::Result<std::unique_ptr<Interface>> load(const std::filesystem::path& path,
                                                         const platform::Bundle& bundle,
                                                         const std::string& stringsTable,
                                                         platform::Authority& authority);

    /// The most objects a resource may hold. A pane has a handful of
    /// controls; a window of tens of thousands would take the window's
    /// drawing past its stack.
    static constexpr std::size_t kMaxObjects = 256;
    /// The most bytes of text (UTF-8) that the controls and the window's
    /// title may show together, translated: the pane's texts come to a few
    /// kilobytes. Each translation is bounded by itself, but one shown by
    /// every text field of a resource would fill the memory of whatever
    /// draws or prints them.
    static constexpr std::size_t kMaxShownTextBytes = 256 * 1024;

    /// The same from an already parsed resource; `source` names it in errors.
    static base::Result<std::unique_ptr<Interface>> build(const platform::PlistValue& resource,
                                                          const std::string& source,
                                                          const platform::Bundle& bundle,
                                                          const std::string& stringsTable,
                                                          platform::Authority& authority);

    /// Makes `owner` the target of every control with an action, then
    /// connects each outlet. An error naming the outlet when the owner has no
    /// such outlet, or it is of another kind, or when the resource leaves an
    /// outlet that the owner requires (PreferencePane::requiredOutlets)
    /// unconnected.
    base::Result<void> connect(platform::PreferencePane& owner);

    const std::vector<ControlEntry>& controls() const { return m_entries; }
    /// The window title from the resource, localized; empty when it has none.
    const std::string& title() const { return m_title; }
    /// The bytes of text the controls (hidden ones too) and the title hold
    /// now, counted up to just past kMaxShownTextBytes.
    std::size_t shownTextBytes() const;
    /// The sentence that says the texts are past kMaxShownTextBytes.
    static std::string tooMuchText();

  private:
    Interface() = default;
    std::vector<std::unique_ptr<platform::Control>> m_owned;
    std::vector<ControlEntry> m_entries;
    std::string m_title;
};

}  // namespace archvane::host

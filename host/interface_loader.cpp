// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/interface_loader.h"

#include <functional>
#include <set>
#include <vector>

#include "plist/property_list_io.h"

namespace archvane::host {

namespace {

using platform::PlistDictionary;
using platform::PlistValue;

/// Reads one object's keys, recording the first problem.
class ObjectReader {
  public:
    // Keeps a reference to the dictionary and not a copy, so the parsed resource must outlive the
    // reader and every string pointer it hands out.
    ObjectReader(const PlistDictionary& object, std::string where)
        : m_object(object), m_where(std::move(where)) {}

    // A null result has two meanings: the key is absent, which is a problem only when `required`
    // is set, or its value has the wrong type, which is recorded. Callers may carry on with null,
    // but someone must look at error() before the object is accepted.
    const std::string* string(const std::string& key, bool required = false) {
        const PlistValue* value = platform::find(m_object, key);
        if (!value) {
            if (required) problem("has no " + key);
            return nullptr;
        }
        if (!value->isString()) {
            problem("has a " + key + " that is not a string");
            return nullptr;
        }
        return value->string();
    }

    // A value of the wrong type also gives the fallback, so the caller goes on with a usable state
    // while the recorded problem waits to refuse the object.
    bool boolean(const std::string& key, bool fallback) {
        const PlistValue* value = platform::find(m_object, key);
        if (!value) return fallback;
        if (!value->isBoolean()) {
            problem("has a " + key + " that is not a boolean");
            return fallback;
        }
        return *value->boolean();
    }

    // Does no type check and records nothing; a builder that reads a key this way must check the
    // type and report it itself.
    const PlistValue* value(const std::string& key) { return platform::find(m_object, key); }

    // Later problems are dropped, so the message is about the first key found wrong. The full stop
    // is added here; the texts passed in must not bring their own.
    void problem(const std::string& what) {
        if (m_error.empty()) m_error = m_where + " " + what + ".";
    }
    const std::string& error() const { return m_error; }
    const std::string& where() const { return m_where; }

  private:
    const PlistDictionary& m_object;
    std::string m_where;
    std::string m_error;
};

using Localize = std::function<std::string(const std::string&)>;
using Built = base::Result<std::unique_ptr<platform::Control>>;

/// What the builder of one class of control works with. Its errors say what
/// is wrong with the object, beginning with where it is.
struct BuildContext {
    // The same reader serves the builder and then readCommonKeys, which is how a problem recorded
    // in the first reaches the check at the end of the second.
    ObjectReader& reader;
    ControlEntry& entry;
    const Localize& localized;
    platform::Authority& authority;

    // Makes an error to return at once and leaves the reader's record untouched. Unlike
    // ObjectReader::problem, it expects `what` to end with its own full stop.
    base::Error problem(const std::string& what) const {
        return base::Error{base::kInvalidData, reader.where() + " " + what};
    }
};

// Without Cells the matrix keeps the titles it was made with. When the key is present it must give
// a title for each row, as the size is checked before the loop indexes the array.
Built buildMatrix(BuildContext& context) {
    auto matrix = std::make_unique<platform::Matrix>();
    if (const PlistValue* cells = context.reader.value("Cells")) {
        const platform::PlistArray* titles = cells->array();
        if (!titles || titles->size() != platform::Matrix::kRows)
            return context.problem("needs Cells of exactly two titles.");
        for (int row = 0; row < platform::Matrix::kRows; ++row) {
            const std::string* title = (*titles)[static_cast<std::size_t>(row)].string();
            if (!title) return context.problem("has a cell title that is not a string.");
            matrix->cellAtRow(row, 0)->setTitle(context.localized(*title));
        }
    }
    std::int64_t selected = 0;
    if (const PlistValue* row = context.reader.value("SelectedRow")) {
        // The type is tested before the integer is dereferenced, and the range is tested on the
        // 64-bit value before the cast to int below. A value such as 4294967296 is therefore
        // refused here and cannot be narrowed to row 0.
        if (!row->isInteger() || *row->integer() < 0 || *row->integer() >= platform::Matrix::kRows)
            return context.problem("has a SelectedRow that is not 0 or 1.");
        selected = *row->integer();
    }
    matrix->selectCellAtRow(static_cast<int>(selected), 0);
    return std::unique_ptr<platform::Control>(std::move(matrix));
}

Built buildTextField(BuildContext& context) {
    auto field = std::make_unique<platform::TextField>();
    // An empty text is set as it is, without a lookup in the strings table. A Text that is not a
    // string leaves the field untouched here and is refused later, in readCommonKeys.
    if (const std::string* text = context.reader.string("Text"))
        field->setStringValue(text->empty() ? std::string() : context.localized(*text));
    if (const std::string* style = context.reader.string("Style")) {
        static const std::set<std::string> kStyles{"heading", "body", "note", "small"};
        if (!kStyles.count(*style))
            return context.problem("has an unknown Style \"" + *style + "\".");
        // The style goes into the entry and not into the control; without the key the entry keeps
        // its default.
        context.entry.style = *style;
    }
    return std::unique_ptr<platform::Control>(std::move(field));
}

Built buildButton(BuildContext& context) {
    auto button = std::make_unique<platform::Button>();
    if (const std::string* title = context.reader.string("Title"))
        button->setTitle(title->empty() ? std::string() : context.localized(*title));
    return std::unique_ptr<platform::Control>(std::move(button));
}

Built buildAuthorizationView(BuildContext& context) {
    return std::unique_ptr<platform::Control>(
        std::make_unique<platform::AuthorizationView>(context.authority));
}

/// The classes an interface resource may name, and how each is built.
struct ControlClass {
    const char* name;
    ControlKind kind;
    Built (*build)(BuildContext& context);
};
// Adding a class takes one row here and a builder of this signature. Names must be unique and are
// compared exactly, including case.
constexpr ControlClass kControlClasses[] = {
    {"NSMatrix", ControlKind::Matrix, buildMatrix},
    {"NSTextField", ControlKind::TextField, buildTextField},
    {"NSButton", ControlKind::Button, buildButton},
    {"SFAuthorizationView", ControlKind::AuthorizationView, buildAuthorizationView},
};

/// The keys every control has: its state, action, outlet and place.
base::Result<void> readCommonKeys(BuildContext& context, platform::Control& control,
                                  std::set<std::string>& outlets) {
    // Runs after the class's own builder, on the same reader and entry.
    ObjectReader& reader = context.reader;
    ControlEntry& entry = context.entry;
    control.setIdentifier(entry.identifier);
    control.setEnabled(reader.boolean("Enabled", true));
    control.setHidden(reader.boolean("Hidden", false));
    if (const std::string* action = reader.string("Action")) control.setAction(*action);
    if (const std::string* outlet = reader.string("Outlet")) {
        // `outlets` is shared by all objects of the resource, so two controls naming the same
        // outlet are refused at the second. Empty names are not inserted, and any number of
        // controls may have one.
        if (!outlet->empty() && !outlets.insert(*outlet).second)
            return context.problem("repeats the Outlet " + *outlet + ".");
        entry.outlet = *outlet;
    }
    if (const std::string* row = reader.string("Row")) entry.row = *row;
    if (const std::string* align = reader.string("Align")) {
        if (*align == "leading")
            entry.align = Align::Leading;
        else if (*align == "trailing")
            entry.align = Align::Trailing;
        else if (*align == "center")
            entry.align = Align::Center;
        else
            return context.problem("has an unknown Align \"" + *align + "\".");
    }
    // Wrong types met by the builder or above come out here. Errors returned directly win over
    // them: an object with a numeric Title and an unknown Align is reported for its Align.
    if (!reader.error().empty()) return base::Error{base::kInvalidData, reader.error()};
    return {};
}

}  // namespace

base::Result<std::unique_ptr<Interface>> Interface::load(const std::filesystem::path& path,
                                                         const platform::Bundle& bundle,
                                                         const std::string& stringsTable,
                                                         platform::Authority& authority) {
    // The reader's errors and the parser's both name the file.
    plist::ParseResult parsed = plist::parseFile(path);
    if (!parsed)
        return base::Error{parsed.error().code,
                           "Cannot read the interface resource: " + parsed.error().message};
    return build(parsed->value, path.string(), bundle, stringsTable, authority);
}

base::Result<std::unique_ptr<Interface>> Interface::build(const PlistValue& resource,
                                                          const std::string& source,
                                                          const platform::Bundle& bundle,
                                                          const std::string& stringsTable,
                                                          platform::Authority& authority) {
    // Puts the resource's name before every reason, so the reasons below are written to follow a
    // colon.
    auto fail = [&](const std::string& why) {
        return base::Error{base::kInvalidData, "The interface resource " + source + ": " + why};
    };
    const Localize localized = [&](const std::string& key) {
        return bundle.localizedStringForKey(key, "", stringsTable);
    };

    const PlistDictionary* top = resource.dictionary();
    if (!top) return fail("is not a dictionary.");
    std::unique_ptr<Interface> interface(new Interface());

    // The title is optional, but one of the wrong type refuses the whole resource. An empty one
    // leaves m_title empty, which PaneHost::load takes as a sign to use the pane's name.
    if (const PlistValue* title = platform::find(*top, "Title")) {
        if (!title->isString()) return fail("its Title is not a string.");
        if (!title->string()->empty()) interface->m_title = localized(*title->string());
    }
    const PlistValue* objectsValue = platform::find(*top, "Objects");
    if (!objectsValue || !objectsValue->isArray()) return fail("has no Objects array.");
    // Checked before the first control is built; exactly kMaxObjects objects are still accepted.
    if (objectsValue->array()->size() > kMaxObjects)
        return fail("holds " + std::to_string(objectsValue->array()->size()) +
                    " objects, more than the " + std::to_string(kMaxObjects) +
                    " an interface may hold.");

    std::set<std::string> identifiers;
    std::set<std::string> outlets;
    std::size_t index = 0;
    for (const PlistValue& objectValue : *objectsValue->array()) {
        // Raised before its first use, so messages count objects from 1.
        ++index;
        const PlistDictionary* object = objectValue.dictionary();
        if (!object) return fail("object " + std::to_string(index) + " is not a dictionary.");
        // Class and Identifier are read first by a reader that knows only the object's number.
        // Once the identifier is known, a second reader names both, as in: object 3 ("lock").
        ObjectReader head(*object, "object " + std::to_string(index));
        const std::string* className = head.string("Class", true);
        const std::string* identifier = head.string("Identifier", true);
        // Both pointers are dereferenced below; this return is what guarantees that they are not
        // null.
        if (!head.error().empty()) return fail(head.error());
        ObjectReader reader(*object,
                            "object " + std::to_string(index) + " (\"" + *identifier + "\")");
        if (identifier->empty()) return fail(reader.where() + " has an empty Identifier.");
        if (!identifiers.insert(*identifier).second)
            return fail(reader.where() + " repeats an Identifier.");

        const ControlClass* kind = nullptr;
        for (const ControlClass& candidate : kControlClasses)
            if (*className == candidate.name) kind = &candidate;
        if (!kind) return fail(reader.where() + " has an unknown Class \"" + *className + "\".");

        ControlEntry entry;
        entry.identifier = *identifier;
        entry.kind = kind->kind;
        // Holds references to locals of this pass of the loop, so the builder must not keep the
        // context. It is finished with before `entry` is moved away.
        BuildContext context{reader, entry, localized, authority};
        Built control = kind->build(context);
        if (!control) return fail(control.error().message);
        if (base::Result<void> read = readCommonKeys(context, **control, outlets); !read)
            return fail(read.error().message);

        // The entry only refers to the control, and m_owned owns it. The address is taken before
        // the move and stays valid, since moving the unique_ptr or growing the vector does not
        // move the control itself.
        entry.control = control->get();
        interface->m_entries.push_back(std::move(entry));
        interface->m_owned.push_back(std::move(*control));
        // Counted as the texts come, so that the resource is refused before
        // its objects have put much more than the bound in memory.
        if (interface->shownTextBytes() > kMaxShownTextBytes) return fail(tooMuchText());
    }
    return interface;
}

// Adds up the texts the controls hold at the moment of the call, so PaneHost::load can use it
// again after the pane has filled its labels. build() calls it after each object, which costs at
// most 256 * 257 / 2 = 32896 entry visits.
std::size_t Interface::shownTextBytes() const {
    std::size_t total = m_title.size();
    for (const ControlEntry& entry : m_entries) {
        // Tested before each entry, so the one that crosses the bound is counted in full and the
        // rest are skipped. Past the bound the result is good only for comparing with it, not as a
        // true total.
        if (total > kMaxShownTextBytes) break;
        if (const platform::TextField* field = entry.textField())
            total += field->stringValue().size();
        if (const platform::Button* button = entry.button()) total += button->title().size();
        if (const platform::Matrix* matrix = entry.matrix())
            for (int row = 0; row < platform::Matrix::kRows; ++row)
                total += matrix->cellAtRow(row, 0)->title().size();
    }
    return total;
}

std::string Interface::tooMuchText() {
    return "its texts, as shown, come to more than the " + std::to_string(kMaxShownTextBytes) +
           " bytes a pane may show.";
}

// Stops at the first error and undoes nothing: targets and outlets already set stay set, and the
// caller is expected to give up the load.
base::Result<void> Interface::connect(platform::PreferencePane& owner) {
    for (ControlEntry& entry : m_entries)
        if (!entry.control->targetAction().action.empty()) entry.control->setTarget(&owner);
    // Filled only after connectOutlet has succeeded, then compared with the outlets the owner
    // requires.
    std::set<std::string> connected;
    for (ControlEntry& entry : m_entries) {
        // A control without an outlet is valid: it may still send its action, or just be shown.
        if (entry.outlet.empty()) continue;
        if (!owner.connectOutlet(entry.outlet, *entry.control))
            return base::Error{base::kNoCode, "The controller has no outlet " + entry.outlet +
                                                  " for the control \"" + entry.identifier +
                                                  "\" (or the outlet is of another kind)."};
        connected.insert(entry.outlet);
    }
    // A controller refers to its outlets from its first call on: one left
    // unconnected would fail at the first use, in the middle of an event.
    for (const std::string& outlet : owner.requiredOutlets()) {
        // An outlet that is neither connected nor required passes without complaint; only the
        // required ones are checked here.
        if (connected.count(outlet)) continue;
        return base::Error{base::kNoCode,
                           "The interface resource leaves the outlet " + outlet +
                               " unconnected, and the controller needs it (no control names it "
                               "as its Outlet)."};
    }
    return {};
}

}  // namespace archvane::host

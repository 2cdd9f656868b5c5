// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The controls of a pane as plain models. The host builds them from the
// interface resource and owns them; front ends render them and turn a
// person's clicks into user* calls; the controller only refers to them.
// Every change notifies the control's observers, so a front end can redraw.

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/authorization.h"
#include "platform/export.h"
#include "platform/object.h"

namespace archvane::platform {

/// A list of callbacks called after every change of the object they watch.
class ARCHVANE_PLATFORM_API Observable {
  public:
    using Observer = std::function<void()>;
    using Token = std::size_t;

    Token addObserver(Observer observer);
    void removeObserver(Token token);

  protected:
    void notifyObservers();

  private:
    std::vector<std::pair<Token, Observer>> m_observers;
    Token m_nextToken = 1;
};

/// A control's target and action: the selector sent to the target, with the
/// control as sender, when a person uses the control.
struct TargetAction {
    Responder* target = nullptr;
    std::string action;  // a selector such as "reboot:"; empty for none
};

class ARCHVANE_PLATFORM_API Control : public Observable {
  public:
    virtual ~Control() = default;

    const std::string& identifier() const { return m_identifier; }
    void setIdentifier(std::string identifier) { m_identifier = std::move(identifier); }

    virtual bool isEnabled() const { return m_enabled; }
    virtual void setEnabled(bool enabled);

    bool isHidden() const { return m_hidden; }
    void setHidden(bool hidden);

    void setTarget(Responder* target) { m_targetAction.target = target; }
    void setAction(std::string selector) { m_targetAction.action = std::move(selector); }
    const TargetAction& targetAction() const { return m_targetAction; }

  protected:
    /// Sends the action to the target with this control as sender; false
    /// when there is none to send.
    bool sendAction();

  private:
    std::string m_identifier;
    bool m_enabled = true;
    bool m_hidden = false;
    TargetAction m_targetAction;
};

/// A text label.
class ARCHVANE_PLATFORM_API TextField : public Control {
  public:
    const std::string& stringValue() const { return m_stringValue; }
    /// Shows the text; nothing shows as empty.
    void setStringValue(std::optional<std::string> value);

  private:
    std::string m_stringValue;
};

/// A push button.
class ARCHVANE_PLATFORM_API Button : public Control {
  public:
    const std::string& title() const { return m_title; }
    void setTitle(std::string title);

    /// A person pressed the button: sends its action when it is enabled.
    /// Returns whether the action was sent.
    bool userPress();

  private:
    std::string m_title;
};

/// Cell states.
inline constexpr int kOffState = 0;
inline constexpr int kOnState = 1;

class Matrix;

/// One option (a radio cell) of an option group.
class ARCHVANE_PLATFORM_API ButtonCell {
  public:
    const std::string& title() const { return m_title; }
    void setTitle(std::string title);
    int state() const { return m_state; }
    void setState(int state);
    bool isEnabled() const { return m_enabled; }
    /// A disabled cell cannot be picked until it, or its whole group, is
    /// enabled again.
    void setEnabled(bool enabled);

  private:
    friend class Matrix;
    Matrix* m_matrix = nullptr;
    std::string m_title;
    int m_state = kOffState;
    bool m_enabled = true;
};

/// The option group: a radio group of two rows in one column, one row
/// selected at a time.
class ARCHVANE_PLATFORM_API Matrix : public Control {
  public:
    static constexpr int kRows = 2;
    static constexpr int kColumns = 1;

    Matrix();
    Matrix(const Matrix&) = delete;
    Matrix& operator=(const Matrix&) = delete;

    /// Selects the cell (its state on, the others off). A selection made
    /// this way sends no action. Rows or columns out of range select nothing.
    void selectCellAtRow(int row, int column);
    /// The selected row, or -1 when none is selected.
    int selectedRow() const { return m_selectedRow; }
    /// The cell, or null when out of range.
    ButtonCell* cellAtRow(int row, int column);
    const ButtonCell* cellAtRow(int row, int column) const;

    /// Sets the enabled state of the group and of every cell in it.
    void setEnabled(bool enabled) override;

    /// A person picked the cell: when that cell is enabled, selects it and
    /// then sends the group's action. Returns whether the pick was taken.
    bool userPick(int row, int column = 0);

  private:
    friend class ButtonCell;
    void cellChanged() { notifyObservers(); }

    std::array<ButtonCell, kRows> m_cells;
    int m_selectedRow = -1;
};

class AuthorizationView;

/// Told by the authorization view when it is unlocked and when it is locked
/// again (by a person or because the authorization lapsed).
class AuthorizationViewDelegate {
  public:
    virtual ~AuthorizationViewDelegate() = default;
    virtual void authorizationViewDidAuthorize(AuthorizationView& view) = 0;
    virtual void authorizationViewDidDeauthorize(AuthorizationView& view) = 0;
};

/// What the authorization view hands out: its current authorization.
class Authorization {
  public:
    AuthorizationRef authorizationRef() const { return m_ref; }

  private:
    friend class AuthorizationView;
    AuthorizationRef m_ref;
};

/// The lock. It keeps its own copy of the rights, asks the authority to
/// grant them when a person unlocks it, and tells its delegate.
class ARCHVANE_PLATFORM_API AuthorizationView : public Control {
  public:
    explicit AuthorizationView(Authority& authority) : m_authority(authority) {}
    ~AuthorizationView() override;
    AuthorizationView(const AuthorizationView&) = delete;
    AuthorizationView& operator=(const AuthorizationView&) = delete;

    void setAuthorizationRights(const AuthorizationRights& rights);
    const AuthorizationRights& authorizationRights() const { return m_rights; }

    void setDelegate(AuthorizationViewDelegate* delegate) { m_delegate = delegate; }
    AuthorizationViewDelegate* delegate() const { return m_delegate; }

    /// Checks whether the authorization still holds; when it has lapsed,
    /// the view locks itself and tells its delegate.
    void updateStatus();
    /// When on, the host calls updateStatus periodically.
    void setAutoupdate(bool autoupdate);
    bool autoupdate() const { return m_autoupdate; }

    const Authorization* authorization() const { return &m_authorization; }
    bool isAuthorized() const { return static_cast<bool>(m_authorization.m_ref); }

    /// A person unlocks with a name and a password (wiped whatever happens).
    /// Refused when the view is disabled, has no rights, or is already
    /// unlocked. On success tells the delegate.
    AuthorizationResult userUnlock(const std::string& user, std::string& password);
    /// A person closes the lock: the grant is freed and the delegate told.
    /// Does nothing when the view is locked.
    void userLock();

    Authority& authority() { return m_authority; }

  private:
    void deauthorize();

    Authority& m_authority;
    AuthorizationRights m_rights;
    AuthorizationViewDelegate* m_delegate = nullptr;
    Authorization m_authorization;
    bool m_autoupdate = false;
};

class Window;

/// The pane's view; its window is the host's window.
class View {
  public:
    Window* window() const { return m_window; }
    void setWindow(Window* window) { m_window = window; }

  private:
    Window* m_window = nullptr;
};

/// The host window, as far as a pane sees it: something a sheet attaches to.
class Window {
  public:
    explicit Window(std::string title = {}) : m_title(std::move(title)) {}
    const std::string& title() const { return m_title; }
    void setTitle(std::string title) { m_title = std::move(title); }

  private:
    std::string m_title;
};

}  // namespace archvane::platform

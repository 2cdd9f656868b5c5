// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/controls.h"

#include <algorithm>

#include "base/secrets.h"

namespace archvane::platform {

Observable::Token Observable::addObserver(Observer observer) {
    // Tokens count up from 1 and are not reused after a removal, so an old token cannot remove a
    // later observer.
    Token token = m_nextToken++;
    m_observers.emplace_back(token, std::move(observer));
    return token;
}

void Observable::removeObserver(Token token) {
    std::erase_if(m_observers, [token](const auto& entry) { return entry.first == token; });
}

void Observable::notifyObservers() {
    // Copied first: an observer may add or remove observers while it runs.
    auto observers = m_observers;
    // An observer removed during this pass still runs from the copy, and one added waits for the
    // next change.
    for (auto& [token, observer] : observers) observer();
}

void Control::setEnabled(bool enabled) {
    m_enabled = enabled;
    notifyObservers();
}

void Control::setHidden(bool hidden) {
    m_hidden = hidden;
    notifyObservers();
}

bool Control::sendAction() {
    if (!m_targetAction.target || m_targetAction.action.empty()) return false;
    return m_targetAction.target->performAction(m_targetAction.action, Argument{this});
}

void TextField::setStringValue(std::optional<std::string> value) {
    m_stringValue = value ? std::move(*value) : std::string();
    notifyObservers();
}

void Button::setTitle(std::string title) {
    m_title = std::move(title);
    notifyObservers();
}

bool Button::userPress() {
    if (!isEnabled()) return false;
    return sendAction();
}

void ButtonCell::setTitle(std::string title) {
    m_title = std::move(title);
    if (m_matrix) m_matrix->cellChanged();
}

void ButtonCell::setState(int state) {
    m_state = state;
    if (m_matrix) m_matrix->cellChanged();
}

void ButtonCell::setEnabled(bool enabled) {
    m_enabled = enabled;
    if (m_matrix) m_matrix->cellChanged();
}

Matrix::Matrix() {
    // Cells reach observers through this back pointer, which stays valid because the matrix cannot
    // be copied.
    for (auto& cell : m_cells) cell.m_matrix = this;
}

ButtonCell* Matrix::cellAtRow(int row, int column) {
    if (row < 0 || row >= kRows || column != 0) return nullptr;
    return &m_cells[static_cast<std::size_t>(row)];
}

const ButtonCell* Matrix::cellAtRow(int row, int column) const {
    return const_cast<Matrix*>(this)->cellAtRow(row, column);
}

void Matrix::selectCellAtRow(int row, int column) {
    if (!cellAtRow(row, column)) return;
    m_selectedRow = row;
    // Writes the states directly, since setState would notify once per cell while the group is
    // half updated. Picking row 1 leaves the states 0, 1 and notifies once.
    for (int r = 0; r < kRows; ++r)
        m_cells[static_cast<std::size_t>(r)].m_state = r == row ? kOnState : kOffState;
    notifyObservers();
}

void Matrix::setEnabled(bool enabled) {
    for (auto& cell : m_cells) cell.m_enabled = enabled;
    Control::setEnabled(enabled);  // notifies
}

bool Matrix::userPick(int row, int column) {
    ButtonCell* cell = cellAtRow(row, column);
    if (!cell || !cell->isEnabled()) return false;
    // Selection comes first so that the action's target already reads the new row.
    selectCellAtRow(row, column);
    sendAction();
    return true;
}

AuthorizationView::~AuthorizationView() {
    if (m_authorization.m_ref) m_authority.free(m_authorization.m_ref);
}

void AuthorizationView::setAuthorizationRights(const AuthorizationRights& rights) {
    m_rights = rights;
    notifyObservers();
}

void AuthorizationView::setAutoupdate(bool autoupdate) {
    m_autoupdate = autoupdate;
    notifyObservers();
}

void AuthorizationView::updateStatus() {
    if (!m_authorization.m_ref) return;
    // Every right must still hold: with two rights, one lapse is enough to lock. An empty list
    // counts as lapsed.
    bool holds = !m_rights.empty();
    for (const auto& item : m_rights)
        holds = holds && m_authority.isAuthorized(m_authorization.m_ref, item.name);
    if (!holds) deauthorize();
}

AuthorizationResult AuthorizationView::userUnlock(const std::string& user, std::string& password) {
    // These refusals never reach the authority, which otherwise does the wiping, so the password
    // is wiped here.
    auto refuse = [&password](AuthorizationOutcome outcome, std::string why) {
        base::wipe(password);
        return AuthorizationResult{outcome, {}, std::move(why)};
    };
    if (!isEnabled()) return refuse(AuthorizationOutcome::Failed, "The lock is disabled.");
    if (m_rights.empty())
        return refuse(AuthorizationOutcome::Failed, "The lock asks for no rights.");
    if (m_authorization.m_ref)
        return refuse(AuthorizationOutcome::Failed, "The lock is already open.");

    AuthorizationResult result = m_authority.authorize(m_rights, user, password);
    if (result.outcome == AuthorizationOutcome::Succeeded) {
        // Stored before anyone is told, so observers and the delegate already find the view
        // authorized.
        m_authorization.m_ref = result.ref;
        notifyObservers();
        if (m_delegate) m_delegate->authorizationViewDidAuthorize(*this);
    }
    return result;
}

void AuthorizationView::userLock() {
    if (!m_authorization.m_ref) return;
    deauthorize();
}

// Callers make sure a grant exists. The reference is cleared before the notifications, so
// listeners see a locked view.
void AuthorizationView::deauthorize() {
    m_authority.free(m_authorization.m_ref);
    m_authorization.m_ref = {};
    notifyObservers();
    if (m_delegate) m_delegate->authorizationViewDidDeauthorize(*this);
}

}  // namespace archvane::platform

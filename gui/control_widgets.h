// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Qt widgets bound to the pane's control models. The model is the truth: each
// widget redraws from it whenever it changes, and a person's click becomes
// the model's user* call inside the host's event dispatch, so the pane sees
// a click exactly as the headless host delivers it.

#include <QButtonGroup>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "gui/gui_texts.h"
#include "gui/lock_icon.h"
#include "gui/push_button.h"
#include "gui/wrapping_label.h"
#include "platform/authorization.h"
#include "platform/controls.h"

namespace archvane::gui {

/// Runs one event of the pane: a person's click, a timer. The window hands
/// its widgets a dispatch that goes through the host.
using Dispatch = std::function<void(const std::function<void()>& event)>;

/// Unlocks the lock `view` with an administrator's name and password, as a
/// person does from the window: one event of the pane through `dispatch`.
/// The password is wiped whatever the outcome. Succeeded whenever the lock
/// is open afterwards: the pane may raise while it is told of the unlock,
/// after the view opened, and the lock is open all the same. A null `view`
/// (a pane without a lock) fails.
platform::AuthorizationResult unlockAsAdministrator(platform::AuthorizationView* view,
                                                    const Dispatch& dispatch,
                                                    const std::string& name, std::string& password);

/// Keeps an observer on a model for the life of the widget that needs it.
class ModelObservation {
  public:
    ModelObservation(platform::Observable& model, platform::Observable::Observer observer);
    ~ModelObservation();
    ModelObservation(const ModelObservation&) = delete;
    ModelObservation& operator=(const ModelObservation&) = delete;

  private:
    platform::Observable& m_model;
    platform::Observable::Token m_token;
};

/// The option group: one radio button per row, in a button group. For a
/// screen reader it is a group, named by the label that titles it. While an
/// option cannot be picked and the others can, every option is described by
/// the text that says why (`reason`, the text field the pane puts its reason
/// in; may be null): the one that cannot be picked never takes the focus, so
/// the reason is said where the focus goes.
class OptionGroupWidget : public QWidget {
    Q_OBJECT
  public:
    OptionGroupWidget(platform::Matrix& matrix, Dispatch dispatch,
                      platform::TextField* reason = nullptr, QWidget* parent = nullptr);

    QRadioButton* optionButton(int row) const;
    /// The access keys of the options, row by row (gui/access_keys.h).
    void setAccessKeys(const QString& row0, const QString& row1);
    /// The option a person's focus belongs on: the checked one when it can
    /// be picked, else the first that can; null when none can.
    QRadioButton* focusTarget() const;

  private:
    void refresh();
    void picked(int row);

    platform::Matrix& m_matrix;
    Dispatch m_dispatch;
    platform::TextField* m_reason;
    QButtonGroup* m_group;
    std::array<QRadioButton*, platform::Matrix::kRows> m_buttons{};
    std::array<QString, platform::Matrix::kRows> m_accessKeys{};
    ModelObservation m_observation;
    std::unique_ptr<ModelObservation> m_reasonObservation;
};

/// How a label's text is drawn, from the interface's style hint.
enum class TextStyle { Body, Heading, Note, Small };
TextStyle textStyleFromHint(const std::string& hint);

/// A text field as a label. Its text is shown as plain text, never as markup,
/// and wraps only at spaces.
class TextFieldLabel : public WrappingLabel {
    Q_OBJECT
  public:
    TextFieldLabel(platform::TextField& field, TextStyle style, QWidget* parent = nullptr);

  private:
    void refresh();

    platform::TextField& m_field;
    ModelObservation m_observation;
};

/// A push button.
class ButtonWidget : public PushButton {
    Q_OBJECT
  public:
    ButtonWidget(platform::Button& button, Dispatch dispatch, QWidget* parent = nullptr);

    /// The button's access key (gui/access_keys.h).
    void setAccessKey(const QString& key);

  private:
    void refresh();

    platform::Button& m_button;
    Dispatch m_dispatch;
    QString m_accessKey;
    ModelObservation m_observation;
};

/// The lock: a button showing the lock's state in its picture and in words.
/// Closed, a click asks for an administrator's name and password; open, a
/// click closes it. It is as wide as the longer of its two sentences, so
/// that opening it moves nothing. A screen reader hears what pressing it
/// does as its name ("Unlock to make changes") and its state ("Locked") as
/// its description.
class LockWidget : public QWidget {
    Q_OBJECT
  public:
    LockWidget(platform::AuthorizationView& view, Dispatch dispatch, const GuiTexts& texts,
               QWidget* parent = nullptr);

    QToolButton* lockButton() const { return m_button; }
    /// A line the authentication dialog shows under its request; empty:
    /// none.
    void setDialogNote(const QString& note) { m_dialogNote = note; }

  signals:
    /// A person opened the lock with the authentication dialog.
    void unlockedByPerson();
    /// The lock opened (`open`) or closed, by a person or by itself (a
    /// lapsed authorization); not sent for the state it was made in.
    void lockChanged(bool open);

  private:
    void refresh();
    void clicked();
    void unlock();

    platform::AuthorizationView& m_view;
    Dispatch m_dispatch;
    const GuiTexts& m_texts;
    QToolButton* m_button;
    /// The state the button's icon was drawn for, so that a refresh that
    /// changes nothing about the lock draws nothing.
    std::optional<LockState> m_iconState;
    QString m_dialogNote;
    ModelObservation m_observation;
};

}  // namespace archvane::gui

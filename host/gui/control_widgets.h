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
#include <string>

#include "host/gui/gui_texts.h"
#include "platform/authorization.h"
#include "platform/controls.h"

namespace archvane::gui {

/// Runs one event of the pane: a person's click, a timer. The window hands
/// its widgets a dispatch that goes through the host.
using Dispatch = std::function<void(const std::function<void()>& event)>;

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

/// The option group: one radio button per row, in a button group.
class OptionGroupWidget : public QWidget {
    Q_OBJECT
  public:
    OptionGroupWidget(platform::Matrix& matrix, Dispatch dispatch, QWidget* parent = nullptr);

    QRadioButton* optionButton(int row) const;

  private:
    void refresh();
    void picked(int row);

    platform::Matrix& m_matrix;
    Dispatch m_dispatch;
    QButtonGroup* m_group;
    std::array<QRadioButton*, platform::Matrix::kRows> m_buttons{};
    ModelObservation m_observation;
};

/// How a label's text is drawn, from the interface's style hint.
enum class TextStyle { Body, Heading, Note, Small };
TextStyle textStyleFromHint(const std::string& hint);

/// A text field as a label. Its text is shown as plain text, never as markup.
class TextFieldLabel : public QLabel {
    Q_OBJECT
  public:
    TextFieldLabel(platform::TextField& field, TextStyle style, QWidget* parent = nullptr);

  private:
    void refresh();

    platform::TextField& m_field;
    ModelObservation m_observation;
};

/// A push button.
class ButtonWidget : public QPushButton {
    Q_OBJECT
  public:
    ButtonWidget(platform::Button& button, Dispatch dispatch, QWidget* parent = nullptr);

  private:
    void refresh();

    platform::Button& m_button;
    Dispatch m_dispatch;
    ModelObservation m_observation;
};

/// The lock: a button showing the lock's state in its picture and in words.
/// Closed, a click asks for an administrator's name and password; open, a
/// click closes it.
class LockWidget : public QWidget {
    Q_OBJECT
  public:
    LockWidget(platform::AuthorizationView& view, Dispatch dispatch, const GuiTexts& texts,
               QWidget* parent = nullptr);

    QToolButton* lockButton() const { return m_button; }

  private:
    void refresh();
    void clicked();
    void unlock();

    platform::AuthorizationView& m_view;
    Dispatch m_dispatch;
    const GuiTexts& m_texts;
    QToolButton* m_button;
    ModelObservation m_observation;
};

}  // namespace archvane::gui

/*
 * Holds the wording of the lock and its password dialog in five languages and picks one set by
 * language code. The table is built once, on the first lookup, and every lookup returns a
 * reference into it, so nothing is copied. A code without an entry gets the first one, English.
 */
#include "host/gui/gui_texts.h"

#include <array>
#include <string_view>

namespace archvane::gui {
namespace {

// The language is a view of a string literal, so it stays valid for the whole run.
struct Entry {
    std::string_view language;
    GuiTexts texts;
};

// A function-local static is built on first use, and C++ makes that safe when several threads
// arrive at once. The texts are matched to the fields of GuiTexts by position, so each language
// must list them in the same order. The array size has to grow with a new language.
const std::array<Entry, 5>& table() {
    static const std::array<Entry, 5> entries{{
        {"en",
         {QString::fromUtf8("Click the lock to make changes."),
          QString::fromUtf8("Click the lock to prevent further changes."),
          QString::fromUtf8("Authenticate"),
          QString::fromUtf8("Type an administrator's name and password to allow changes."),
          QString::fromUtf8("Name:"), QString::fromUtf8("Password:"), QString::fromUtf8("Cancel"),
          QString::fromUtf8("OK"), QString::fromUtf8("Sorry, incorrect name or password."),
          QString::fromUtf8("The lock could not be opened.")}},
        {"de",
         {QString::fromUtf8("Klicken Sie auf das Schloss, um Änderungen vorzunehmen."),
          QString::fromUtf8("Klicken Sie auf das Schloss, um weitere Änderungen zu verhindern."),
          QString::fromUtf8("Identifizieren"),
          QString::fromUtf8("Geben Sie den Namen und das Passwort eines Administrators ein, um "
                            "Änderungen zu erlauben."),
          QString::fromUtf8("Name:"), QString::fromUtf8("Passwort:"),
          QString::fromUtf8("Abbrechen"), QString::fromUtf8("OK"),
          QString::fromUtf8("Name oder Passwort ist leider falsch."),
          QString::fromUtf8("Das Schloss konnte nicht geöffnet werden.")}},
        {"fr",
         {QString::fromUtf8("Cliquez sur le cadenas pour apporter des modifications."),
          QString::fromUtf8("Cliquez sur le cadenas pour empêcher toute modification."),
          QString::fromUtf8("Authentification"),
          QString::fromUtf8("Saisissez le nom et le mot de passe d’un administrateur pour "
                            "autoriser les modifications."),
          QString::fromUtf8("Nom :"), QString::fromUtf8("Mot de passe :"),
          QString::fromUtf8("Annuler"), QString::fromUtf8("OK"),
          QString::fromUtf8("Désolé, nom ou mot de passe incorrect."),
          QString::fromUtf8("Le cadenas n’a pas pu être ouvert.")}},
        {"es",
         {QString::fromUtf8("Haga clic en el candado para realizar cambios."),
          QString::fromUtf8("Haga clic en el candado para impedir más cambios."),
          QString::fromUtf8("Autenticar"),
          QString::fromUtf8("Escriba el nombre y la contraseña de un administrador para "
                            "permitir cambios."),
          QString::fromUtf8("Nombre:"), QString::fromUtf8("Contraseña:"),
          QString::fromUtf8("Cancelar"), QString::fromUtf8("Aceptar"),
          QString::fromUtf8("Lo sentimos, el nombre o la contraseña no son correctos."),
          QString::fromUtf8("No se ha podido abrir el candado.")}},
        {"ja",
         {QString::fromUtf8("変更するにはカギをクリックします。"),
          QString::fromUtf8("変更できないようにするにはカギをクリックします。"),
          QString::fromUtf8("認証"),
          QString::fromUtf8("変更を許可するには、管理者の名前とパスワードを入力してください。"),
          QString::fromUtf8("名前:"), QString::fromUtf8("パスワード:"),
          QString::fromUtf8("キャンセル"), QString::fromUtf8("OK"),
          QString::fromUtf8("名前またはパスワードが正しくありません。"),
          QString::fromUtf8("カギを開けられませんでした。")}},
    }};
    return entries;
}

}  // namespace

const GuiTexts& guiTexts(const std::string& language) {
    std::string_view code{language};
    // Keeps what stands before the first separator: "de_DE.UTF-8" and "de-AT" both become "de".
    // Without a separator find_first_of gives npos, and substr then keeps the whole string.
    code = code.substr(0, code.find_first_of("_-.@"));
    for (const Entry& entry : table())
        if (entry.language == code) return entry.texts;
    // An empty string, "C" or "pt_BR" ends up here, and so does "DE", because the comparison is
    // case-sensitive. English must therefore stay first in the table.
    return table().front().texts;
}

}  // namespace archvane::gui

#pragma once
// Language tables: every user-visible text comes from the active language file, an INI
// file in the folder "Language" beside the program with the sections [Language],
// [Title], [String] and [MessageBox]. Config.ini [Language] LANGUAGE names the language
// by its display name. Files are UTF-8; a file that is not valid UTF-8 is read as
// GB18030. A text is cut at 255 characters, never inside a character.
//
// The ReloadTexts convention: every dialog has a public `void ReloadTexts()` that calls
// ApplyTitle once (when it has a caption) and ApplyItemText for each control that has a
// key; it calls it at the end of its construction/initialisation and the main window
// calls it again after a language change. Lookups run on the user-interface thread only.

#include <QLocale>
#include <QString>

class QWidget;

inline constexpr int LANGUAGE_LIST_SIZE = 1024;
inline constexpr int LANGUAGE_TEXT_MAX = 255;

// Message box styles and results (the Windows values).
inline constexpr unsigned MB_OK = 0x00;
inline constexpr unsigned MB_OKCANCEL = 0x01;
inline constexpr unsigned MB_YESNO = 0x04;
inline constexpr unsigned MB_ICONERROR = 0x10;
inline constexpr unsigned MB_ICONQUESTION = 0x20;
inline constexpr unsigned MB_ICONWARNING = 0x30;
inline constexpr unsigned MB_ICONINFORMATION = 0x40;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;
// IDOK (1) and IDCANCEL (2) come from DialogLayout.h.

// Absolute path of the active language file (found in programDir/Language), empty
// before the first successful LoadLanguageFile.
extern QString languageFile;

// Finds the file whose [Language] LANGUAGE equals Config.ini's LANGUAGE (exact,
// case-sensitive; when missing, LanguageForLocale of the system locale is written) and
// sets languageFile. When no
// file fits and an owner is given, shows the language error box and ends the process
// with a non-zero status; without an owner, languageFile stays as it was.
void LoadLanguageFile(QWidget* owner);

// The language a first run takes: "Chinese" for a Chinese locale; otherwise "English"
// when a language file of that name is installed, else "Chinese".
QString LanguageForLocale(const QLocale& locale);

// Config.ini [Language] LANGUAGE as it stands (empty when missing).
QString ConfiguredLanguage();

// Fills `buffer` (LANGUAGE_LIST_SIZE bytes) with the display names, UTF-8, each
// followed by "\r\n", in file name order; names that no longer fit are left out.
void ListLanguages(char* buffer);

// Sets [String] key as the text of `dialog`'s control `id`; a missing control is
// skipped, a missing key gives an empty text.
void ApplyItemText(QWidget* dialog, int id, const char* key);
// Sets [Title] key as the window caption (empty when missing).
void ApplyTitle(QWidget* window, const char* key);
// [String] key, empty when missing. Returns a copy: there is no shared buffer to race.
QString LookupString(const char* key);
// [Title] and [MessageBox] lookups, same rules.
QString LookupTitle(const char* key);
QString LookupMessage(const char* key);

// Shows a message box with [MessageBox] textKey and captionKey, style = one MB_ICON*
// plus one button set (MB_OK, MB_OKCANCEL, MB_YESNO). Returns the button chosen
// (IDOK, IDCANCEL, IDYES, IDNO), or 0 without an owner (nothing shown).
int ShowKeyedMessage(const char* captionKey, QWidget* owner, const char* textKey, unsigned style);

// Test seam: how the language error ends the process (default: immediate exit with
// LANGUAGE_ERROR_EXIT). When the function returns, LoadLanguageFile returns too.
inline constexpr int LANGUAGE_ERROR_EXIT = 3;
using ExitFunction = void (*)(int status);
void SetLanguageErrorExit(ExitFunction exitFunction);

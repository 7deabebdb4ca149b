#include "shell/LanguageTables.h"

#include <sys/stat.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QStringDecoder>
#include <QTranslator>
#include <QWidget>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "link/IniFile.h"
#include "shell/AppGlobals.h"
#include "shell/DialogLayout.h"
#include "shell/EmptyCaption.h"

QString languageFile;

namespace {

// Qt's own texts (standard buttons, the file dialog, edit context menus) in the language
// of the language file, from Qt's translations (qtbase_<locale>.qm); the others keep
// Qt's English.
struct QtLocale {
    const char* language;
    const char* locale;
};
constexpr QtLocale QT_LOCALES[] = {{"Chinese", "zh_CN"}};

void FollowWithQtTexts(const QString& language) {
    static QTranslator* installed = nullptr;
    if (installed != nullptr) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
        installed = nullptr;
    }
    for (const QtLocale& entry : QT_LOCALES) {
        if (language != QLatin1String(entry.language)) continue;
        auto translator = std::make_unique<QTranslator>();
        if (translator->load(QStringLiteral("qtbase_") + QLatin1String(entry.locale),
                             QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
            QCoreApplication::installTranslator(translator.get()))
            installed = translator.release();
    }
}

void ExitAtOnce(int status) {
    // The worker thread may be running; end without running destructors.
    std::_Exit(status);
}

ExitFunction languageErrorExit = &ExitAtOnce;

std::string NativePath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

bool IsValidUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(bytes);
    (void)text;
    return !decoder.hasError();
}

// Windows-made files come in the ANSI code page; GB18030 covers GBK and GB2312.
QString DecodeText(const QByteArray& bytes, bool utf8) {
    if (utf8) return QString::fromUtf8(bytes);
    QStringDecoder decoder("GB18030");
    if (!decoder.isValid()) return QString::fromLatin1(bytes);
    return decoder(bytes);
}

bool FileIsUtf8(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return true;
    return IsValidUtf8(file.readAll());
}

// Cuts after 255 characters, keeping surrogate pairs whole.
QString CutText(const QString& text) {
    qsizetype index = 0;
    for (int count = 0; count < LANGUAGE_TEXT_MAX && index < text.size(); ++count)
        index += (text.at(index).isHighSurrogate() && index + 1 < text.size()) ? 2 : 1;
    return text.left(index);
}

// A language file read once per language change: a window's texts are dozens of
// lookups in the same file, and a look at the file system for each showed in the
// profile of every poll.
struct LanguageDocument {
    std::string path;  // empty: nothing read yet
    IniDocument document;
    bool utf8 = true;
};

std::mutex languageDocumentLock;
LanguageDocument languageDocument;

struct RawText {
    std::string bytes;
    bool utf8 = true;
};

RawText ReadRawText(const QString& path, const char* section, const char* key) {
    const std::string native = NativePath(path);
    const std::lock_guard<std::mutex> lock(languageDocumentLock);
    LanguageDocument& cached = languageDocument;
    if (cached.path != native) {
        struct stat signature {};
        const bool present = ::stat(native.c_str(), &signature) == 0;
        cached.path = native;
        cached.document = IniDocument::Load(native);
        // Only a regular file is opened: a FIFO would block the start.
        cached.utf8 = !present || !S_ISREG(signature.st_mode) || FileIsUtf8(path);
    }
    return {cached.document.ReadRaw(section, key), cached.utf8};
}

// The next lookup reads its file afresh.
void ForgetLanguageDocument() {
    const std::lock_guard<std::mutex> lock(languageDocumentLock);
    languageDocument.path.clear();
}

QString ReadText(const QString& path, const char* section, const char* key) {
    if (path.isEmpty() || key == nullptr) return {};
    const RawText raw = ReadRawText(path, section, key);
    if (raw.bytes.empty()) return {};
    const QByteArray bytes(raw.bytes.data(), static_cast<qsizetype>(raw.bytes.size()));
    return CutText(DecodeText(bytes, raw.utf8));
}

QFileInfoList LanguageFiles() {
    const QDir folder(programDir + QStringLiteral("/Language"));
    return folder.entryInfoList({QStringLiteral("*.ini")}, QDir::Files | QDir::Readable,
                                QDir::Name);
}

// The shipped files are named after the language they declare ("English.ini"): that
// file is taken without searching the folder, which sorts a listing and reads every
// other language's file first. Only a plain name inside the folder, and only a regular
// file, as the search would take.
QString LanguageFileNamedFor(const QString& language) {
    if (language.isEmpty() || language.startsWith(QLatin1Char('.')) ||
        language.contains(QLatin1Char('/')) || language.contains(QLatin1Char('\\')))
        return {};
    const QFileInfo file(programDir + QStringLiteral("/Language/") + language +
                         QStringLiteral(".ini"));
    if (!file.isFile() || !file.isReadable()) return {};
    const QString path = file.absoluteFilePath();
    return ReadText(path, "Language", "LANGUAGE") == language ? path : QString();
}

// The file that declares `language`: the one named after it, else the first by name.
QString FindLanguageFile(const QString& language) {
    const QString named = LanguageFileNamedFor(language);
    if (!named.isEmpty()) return named;
    for (const QFileInfo& file : LanguageFiles())
        if (ReadText(file.absoluteFilePath(), "Language", "LANGUAGE") == language)
            return file.absoluteFilePath();
    return {};
}

void SetControlText(QWidget* control, const QString& text) {
    if (auto* box = qobject_cast<QGroupBox*>(control)) {
        box->setTitle(text);
        return;
    }
    if (control->metaObject()->indexOfProperty("text") >= 0) {
        control->setProperty("text", text);
        return;
    }
    control->setWindowTitle(text);
}

QString MessageText(QString text) {
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

void ShowLanguageError(QWidget* owner) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Prompt"),
                    QStringLiteral("Language error\nPlease reinstall the software!"),
                    QMessageBox::Ok, owner);
    box.exec();
}

}  // namespace

QString ConfiguredLanguage() {
    const std::string raw = IniReadRaw(configFile, "Language", "LANGUAGE");
    const QByteArray bytes(raw.data(), static_cast<qsizetype>(raw.size()));
    return CutText(DecodeText(bytes, IsValidUtf8(bytes)));
}

void SetLanguageErrorExit(ExitFunction exitFunction) {
    languageErrorExit = exitFunction != nullptr ? exitFunction : &ExitAtOnce;
}

void LoadLanguageFile(QWidget* owner) {
    ForgetLanguageDocument();
    QString configured = ConfiguredLanguage();
    if (configured.isEmpty()) {
        configured = LanguageForLocale(QLocale::system());
        IniWrite(configFile, "Language", "LANGUAGE", configured.toStdString());
    }
    const QString found = FindLanguageFile(configured);
    if (!found.isEmpty()) {
        languageFile = found;
        FollowWithQtTexts(configured);
        return;
    }
    if (owner == nullptr) return;
    ShowLanguageError(owner);
    languageErrorExit(LANGUAGE_ERROR_EXIT);
}

QString LanguageForLocale(const QLocale& locale) {
    const QString chinese = QStringLiteral("Chinese");
    if (locale.language() == QLocale::Chinese) return chinese;
    const QString english = QStringLiteral("English");
    return FindLanguageFile(english).isEmpty() ? chinese : english;
}

void ListLanguages(char* buffer) {
    std::size_t used = 0;
    buffer[0] = '\0';
    for (const QFileInfo& file : LanguageFiles()) {
        const QByteArray name = ReadText(file.absoluteFilePath(), "Language", "LANGUAGE").toUtf8();
        const auto length = static_cast<std::size_t>(name.size());
        if (used + length + 2 + 1 > static_cast<std::size_t>(LANGUAGE_LIST_SIZE)) break;
        std::memcpy(buffer + used, name.constData(), length);
        used += length;
        buffer[used++] = '\r';
        buffer[used++] = '\n';
        buffer[used] = '\0';
    }
}

QString LookupString(const char* key) {
    return ReadText(languageFile, "String", key);
}
QString LookupTitle(const char* key) {
    return ReadText(languageFile, "Title", key);
}
QString LookupMessage(const char* key) {
    return ReadText(languageFile, "MessageBox", key);
}

void ApplyItemText(QWidget* dialog, int id, const char* key) {
    QWidget* control = ControlById(dialog, id);
    if (control == nullptr) return;
    SetControlText(control, LookupString(key));
}

void ApplyTitle(QWidget* window, const char* key) {
    if (window == nullptr) return;
    KeepEmptyCaptionsEmpty();  // a missing key gives an empty caption, shown empty
    window->setWindowTitle(LookupTitle(key));
}

int ShowKeyedMessage(const char* captionKey, QWidget* owner, const char* textKey, unsigned style) {
    if (owner == nullptr) return 0;
    KeepEmptyCaptionsEmpty();
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    switch (style & 0xF0u) {
        case MB_ICONERROR:
            icon = QMessageBox::Critical;
            break;
        case MB_ICONQUESTION:
            icon = QMessageBox::Question;
            break;
        case MB_ICONWARNING:
            icon = QMessageBox::Warning;
            break;
        case MB_ICONINFORMATION:
            icon = QMessageBox::Information;
            break;
        default:
            break;
    }
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    switch (style & 0x0Fu) {
        case MB_OKCANCEL:
            buttons = QMessageBox::Ok | QMessageBox::Cancel;
            break;
        case MB_YESNO:
            buttons = QMessageBox::Yes | QMessageBox::No;
            break;
        default:
            break;
    }
    QMessageBox box(icon, MessageText(LookupMessage(captionKey)),
                    MessageText(LookupMessage(textKey)), buttons, owner);
    // The buttons speak the active language like every other dialog.
    const QString okText = LookupString("IDOK");
    const QString cancelText = LookupString("IDCANCEL");
    if (QAbstractButton* ok = box.button(QMessageBox::Ok); ok != nullptr && !okText.isEmpty())
        ok->setText(okText);
    if (QAbstractButton* cancel = box.button(QMessageBox::Cancel);
        cancel != nullptr && !cancelText.isEmpty())
        cancel->setText(cancelText);
    switch (box.exec()) {
        case QMessageBox::Ok:
            return IDOK;
        case QMessageBox::Cancel:
            return IDCANCEL;
        case QMessageBox::Yes:
            return IDYES;
        case QMessageBox::No:
            return IDNO;
        default:
            return IDCANCEL;
    }
}

// corvanta: the window.
#include "app/ErrorText.h"
#include "app/MainWindow.h"
#include "app/Translations.h"
#include "core/RunSettings.h"
#include "core/Store.h"
#include "query/IndexService.h"
#include "util/Platform.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFont>
#include <QMessageBox>
#include <cstdio>
#include <cstring>
#include <optional>

namespace {

// The window's command-line options, the same whether or not a display is there.
struct WindowCommandLine {
    QCommandLineOption endpoint{
        "endpoint", "The index service's base address (default https://index.baidu.com).", "URL",
        QString::fromUtf8(corvanta::kIndexServiceBase.data(),
                          static_cast<int>(corvanta::kIndexServiceBase.size()))};
    QCommandLineOption storePath{"store",
                                 "The store that keeps every answer (default: the user's, " +
                                     QString::fromStdString(corvanta::Store::defaultPath()) + ").",
                                 "FILE"};
    QCommandLineOption rate{
        "rate",
        "Requests per second per account for this session (default: the settings', at first "
        "0.1, one request every 10 s); 0: no limit, which gets accounts blocked.",
        "R"};
    QCommandLineOption noStore{"no-store", "Keep nothing and take nothing from the store."};

    void addTo(QCommandLineParser& parser) const {
        parser.setApplicationDescription("Corvanta: search-index averages for lists of keywords.");
        parser.addHelpOption();
        parser.addVersionOption();
        parser.addOption(endpoint);
        parser.addOption(storePath);
        parser.addOption(rate);
        parser.addOption(noStore);
    }
};

// Whether the command line asks only for the help or the version, which need no display.
bool asksForTextOnly(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        for (const char* option : {"-h", "--help", "-?", "--help-all", "-v", "--version"})
            if (std::strcmp(argv[i], option) == 0)
                return true;
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    // The remembered cookie and the cookie box are in memory from the start.
    corvanta::platform::disableCoreDumps();
    corvanta::platform::returnLargeBlocksWhenFreed();
    if (asksForTextOnly(argc, argv)) {
        // Printed and ended without opening the display: a server or a script without one
        // still gets them.
        QCoreApplication core(argc, argv);
        QCoreApplication::setApplicationName("Corvanta");
        QCoreApplication::setApplicationVersion(PROJECT_VERSION);
        QCommandLineParser parser;
        const WindowCommandLine options;
        options.addTo(parser);
        parser.process(core);
        return 0;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName("Corvanta");
    QApplication::setApplicationVersion(PROJECT_VERSION);
    corvanta::installChineseTranslations(app);

    QCommandLineParser parser;
    const WindowCommandLine options;
    options.addTo(parser);
    const QCommandLineOption& endpoint = options.endpoint;
    const QCommandLineOption& storePath = options.storePath;
    const QCommandLineOption& rate = options.rate;
    const QCommandLineOption& noStore = options.noStore;
    parser.process(app);

    const std::string base = corvanta::normalizedServiceBase(parser.value(endpoint).toStdString());
    if (base.empty()) {
        std::fprintf(stderr, "corvanta: --endpoint needs an http:// or https:// address with a "
                             "host, such as http://127.0.0.1:8765\n");
        return 2;
    }
    if (corvanta::sendsCookieInClear(base))
        std::fprintf(stderr,
                     "corvanta: warning: --endpoint %s is plain http to another "
                     "computer: the cookie goes over the network unencrypted (use "
                     "https)\n",
                     base.c_str());

    std::optional<double> chosenRate;
    if (parser.isSet(rate)) {
        const std::string text = parser.value(rate).toStdString();
        corvanta::RunSettings check;
        double value = -1;
        if (!corvanta::settingFromText(corvanta::Setting::Rate, text, value)) {
            check.pacing.requestsPerSecond = value;
            if (!check.check())
                chosenRate = value;
        }
        if (!chosenRate) {
            std::fprintf(stderr,
                         "corvanta: --rate needs 0 (no limit) or a number of requests per second "
                         "from %g to %g, not %s\n",
                         corvanta::settingLimits(corvanta::Setting::Rate).low,
                         corvanta::settingLimits(corvanta::Setting::Rate).high, text.c_str());
            return 2;
        }
        if (*chosenRate == 0)
            std::fprintf(stderr, "corvanta: warning: --rate 0 sends as fast as the service "
                                 "answers; the service blocks an account that sends faster "
                                 "than about one request in 10 s, for days\n");
    }

    corvanta::StoreChoice choice;
    choice.use = !parser.isSet(noStore);
    choice.path = parser.value(storePath).toStdString();
    if (parser.isSet(noStore) && parser.isSet(storePath)) {
        std::fprintf(stderr, "corvanta: --store and --no-store cannot be given together\n");
        return 2;
    }
    corvanta::Error storeError;
    std::string setAside;
    std::shared_ptr<corvanta::Store> store =
        corvanta::openChosenStore(choice, storeError, &setAside);
    // A store that cannot be used does not keep the window from starting: the runs keep
    // nothing then, and the window says so once it is up.
    const bool withoutStore = !store && choice.use;
    if (withoutStore)
        std::fprintf(stderr, "corvanta: the store cannot be used (%s: %s); nothing is kept\n",
                     storeError.subject.c_str(), storeError.detail.c_str());

    // The look of the window's controls: the system's GUI font at 12 pixels.
    QFont font = QApplication::font();
    font.setPixelSize(12);
    // Characters beyond the BMP (CJK extension B, found in rare names) are in none of the
    // usual UI fonts; Windows keeps them in SimSun-ExtB, which Qt's own fallbacks leave out.
    font.setFamilies({font.family(), "SimSun-ExtB"});
    QApplication::setFont(font);

    corvanta::MainWindow window(QString::fromStdString(base), store, chosenRate);
    QApplication::setQuitOnLastWindowClosed(false);
    QObject::connect(&window, &corvanta::MainWindow::closed, &app, &QApplication::quit);
    window.show();
    if (withoutStore) {
        auto* box =
            new QMessageBox(QMessageBox::Warning, "Corvanta",
                            corvanta::errorText(storeError) +
                                "。\n本次运行不使用结果库：结果不会保存，已有的结果也不会取用。",
                            QMessageBox::Ok, &window);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->show();
    }
    return QApplication::exec();
}

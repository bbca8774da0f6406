// The client as scripts/bench runs it: the client's own start-up
// (runClient), with the benchmark hooks added once the window exists. "bench_client --seed LINE_ID" stores
// the login token read from standard input and the chosen line the way the
// client does, then ends, so the measured run starts signed in.
//
// Commands beside the hooks': "press NAME" clicks the control of that
// accessible name (answers "pressed NS", taken just before the click, or
// "missing NAME"); "find NAME" answers "find yes" or "find no"; "shown
// OBJECT_NAME" answers "shown yes" when that widget is visible, else "shown
// no" (it leaves the accessibility interfaces alone, so memory readings do
// not include them); "hide" and "show" hide and show the window (answer
// "hidden", "showing"); "cover" hides it and shows and activates another
// window in its place (answer "hidden"); "window" answers "window visible
// active", with "hidden" and "inactive" where that is so (the process
// suites check a second launch with these).
#include "BenchProbe.h"

#include "BuildConfig.h"
#include "ClientRun.h"
#include "MainWindow.h"
#include "utils/AppCommon.h"
#include "utils/StorageKeys.h"

#include "Accessibility.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoroTask>
#include <QTextStream>

#include <memory>

namespace {

int seed(const QString &token, const QString &lineId)
{
    QCoro::waitFor(AppCommon::setStorage(StorageKeys::kUserToken, token));
    QCoro::waitFor(AppCommon::setStorage(StorageKeys::kDefLineId, lineId));
    const bool stored = QCoro::waitFor(AppCommon::getStorage(StorageKeys::kUserToken)) == token;
    BenchProbe::say(stored ? "seeded" : "not seeded");
    return stored ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    BenchProbe::mark("main");
    QApplication app(argc, argv);
    QApplication::setApplicationVersion(BuildConfig::kAppVersion);
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() == 3 && arguments.at(1) == QLatin1String("--seed")) {
        QTextStream input(stdin);
        return seed(input.readLine().trimmed(), arguments.at(2));
    }

    std::unique_ptr<BenchProbe> probe;
    ClientRunOptions options{.openAdmin = false, .onWindow = [&probe](MainWindow &window) {
        probe = std::make_unique<BenchProbe>(&window);
        probe->add("press", [&window](const QByteArray &name) {
            QAccessibleInterface *control = Accessibility::find(&window, QString::fromUtf8(name));
            auto *button = control ? qobject_cast<QAbstractButton *>(control->object()) : nullptr;
            if (!button) {
                BenchProbe::say("missing " + name);
                return;
            }
            BenchProbe::say("pressed " + QByteArray::number(BenchProbe::now()));
            button->click();
        });
        probe->add("shown", [&window](const QByteArray &objectName) {
            const auto *widget = window.findChild<QWidget *>(QString::fromUtf8(objectName));
            BenchProbe::say(widget && widget->isVisible() ? "shown yes" : "shown no");
        });
        // The window closed to the tray, as its close button does.
        probe->add("hide", [&window](const QByteArray &) {
            window.hide();
            BenchProbe::say("hidden");
        });
        probe->add("show", [&window](const QByteArray &) {
            window.show();
            BenchProbe::say("showing");
        });
        probe->add("cover", [&window, &probe](const QByteArray &) {
            window.hide();
            // Another program's window takes the focus meanwhile, as a
            // window system gives it on.
            auto *other = new QWidget;
            other->setAttribute(Qt::WA_DeleteOnClose);
            QObject::connect(probe.get(), &QObject::destroyed, other, &QWidget::close);
            other->resize(200, 100);
            other->show();
            other->activateWindow();
            BenchProbe::say("hidden");
        });
        probe->add("window", [&window](const QByteArray &) {
            BenchProbe::say(QByteArray("window ") + (window.isVisible() ? "visible" : "hidden")
                            + (window.isActiveWindow() ? " active" : " inactive"));
        });
        probe->add("find", [&window](const QByteArray &name) {
            BenchProbe::say(Accessibility::find(&window, QString::fromUtf8(name)) ? "find yes" : "find no");
        });
    }};
    options.onPhase = &BenchProbe::mark;
    return runClient(app, options);
}

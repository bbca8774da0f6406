/*
 * Asks the backend for the latest version and, when it differs from this build's, asks the user
 * before opening the download address. Both waits can outlast the object, so it is checked after
 * each.
 */
#include "home/VersionCheck.h"

#include "BuildConfig.h"
#include "entity/AppVersion.h"
#include "platform/IDialogs.h"
#include "platform/IToast.h"
#include "platform/IUrlOpener.h"
#include "utils/http/BackendApi.h"
#include "utils/http/HttpUtils.h"

#include <QDebug>
#include <QPointer>
#include <QUrl>

VersionCheck::VersionCheck(AppServices services, QObject *parent)
    : QObject(parent)
    , m_services(services)
{
}

QCoro::Task<> VersionCheck::run()
{
    QPointer<VersionCheck> self(this);
    m_services.toast.showLoading(QStringLiteral("正在检查版本信息..."));
    const BaseResponse res = co_await HttpUtils::send(BackendApi::appVersion());
    if (!self)
        co_return;
    const std::optional<AppVersion> latest = parseAppVersion(res);
    // Any difference counts, not just a higher number: for a build 1.2.0, a reply of 1.1.0 also
    // raises the question. A reply without a usable version raises none.
    if (!latest || latest->version == BuildConfig::kAppVersion)
        co_return;
    const std::optional<QString> address = latest->filePath;
    const bool update = co_await m_services.dialogs.confirm(QStringLiteral("新版本更新"),
                                                           QStringLiteral("有新的版本，是否需要更新？"));
    if (!self || !update)
        co_return;
    if (address)
        m_services.urlOpener.open(QUrl(*address));
    else
        qDebug().noquote() << QStringLiteral("新版本没有下载地址");
}

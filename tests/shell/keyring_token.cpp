// Puts a login token into the secure credential store of the session this
// runs in, as a sign-in does: "keyring_token TOKEN". Exit code 0 when stored.
#include "utils/KeychainSecretStore.h"
#include "utils/StorageKeys.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    KeychainSecretStore store;
    return QCoro::waitFor(store.write(StorageKeys::kUserToken, QString::fromLocal8Bit(argv[1]))) ? 0 : 1;
}

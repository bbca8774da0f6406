#!/usr/bin/env python3
"""scripts/check-layering on small trees: each case is one include in one file."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'scripts', 'check-layering')

# Files every tree has, so that includes of them resolve.
TREE = ['core/base/Paths.h', 'core/platform/IToast.h', 'core/utils/AppCommon.h', 'core/tunnel/Tunnel.h',
        'core/tunnel/proxy/Driver.h', 'core/home/State.h',
        'ui/platform/Tray.h', 'ui/widgets/Icons.h', 'ui/widgets/ModalOverlay.h', 'ui/home/HomePage.h', 'ui/MyApp.h',
        'server/foundation/Result.h', 'server/db/Database.h', 'server/http/HttpMessage.h',
        'server/accounts/AccountStore.h', 'server/billing/BillingStore.h', 'server/admin/SeedLoader.h',
        'server/ApiServer.h']

# (file under src, the path it includes, whether the tree passes)
CASES = [
    ('core/tunnel/Tunnel.cpp', 'tunnel/proxy/Driver.h', True),
    ('core/tunnel/proxy/Driver.cpp', 'utils/AppCommon.h', True),
    ('core/tunnel/proxy/Driver.cpp', 'tunnel/Tunnel.h', False),
    ('core/utils/AppCommon.cpp', 'tunnel/proxy/Driver.h', False),
    ('core/home/State.cpp', 'tunnel/proxy/Driver.h', True),
    ('core/platform/WakeEvents.cpp', 'platform/IToast.h', True),
    ('core/base/Paths.cpp', 'platform/IToast.h', False),
    ('core/stray/Thing.cpp', 'base/Paths.h', False),
    ('ui/platform/Tray.cpp', 'platform/Tray.h', True),
    ('ui/platform/Tray.cpp', 'platform/IToast.h', True),
    ('ui/platform/Tray.cpp', 'base/Paths.h', True),
    ('ui/platform/Tray.cpp', 'widgets/Icons.h', True),
    ('ui/platform/Tray.cpp', 'widgets/ModalOverlay.h', False),
    ('ui/platform/Tray.cpp', 'home/HomePage.h', False),
    ('ui/platform/mac/Tray.mm', 'MyApp.h', True),  # no folder in the include: not checked
    ('ui/platform/mac/Tray.mm', 'widgets/ModalOverlay.h', False),
    ('ui/widgets/ModalOverlay.cpp', 'platform/Tray.h', True),
    # the backend's tree (server/src)
    ('server/accounts/AccountStore.cpp', 'db/Database.h', True),
    ('server/accounts/AccountStore.cpp', 'billing/BillingStore.h', True),
    ('server/admin/SeedLoader.cpp', 'accounts/AccountStore.h', True),
    ('server/ApiServer.cpp', 'admin/SeedLoader.h', True),
    ('server/db/Database.cpp', 'http/HttpMessage.h', True),
    ('server/db/Database.cpp', 'accounts/AccountStore.h', False),
    ('server/http/HttpMessage.cpp', 'admin/SeedLoader.h', False),
    ('server/foundation/Crypto.cpp', 'db/Database.h', False),
    ('server/lines/LineStore.cpp', 'ApiServer.h', True),  # no folder in the include: not checked
    ('server/stray/Thing.cpp', 'foundation/Result.h', False),
]


class CheckLayering(unittest.TestCase):
    def test_cases(self):
        for source, included, passes in CASES:
            with self.subTest(source=source, included=included), tempfile.TemporaryDirectory() as root:
                src = os.path.join(root, 'src')
                for path in TREE + [source]:
                    os.makedirs(os.path.dirname(os.path.join(src, path)), exist_ok=True)
                    with open(os.path.join(src, path), 'a', encoding='utf-8') as text:
                        text.write('#pragma once\n')
                with open(os.path.join(src, source), 'a', encoding='utf-8') as text:
                    text.write(f'#include "{included}"\n')
                run = subprocess.run([sys.executable, SCRIPT, src, os.path.join(src, 'server')],
                                     capture_output=True, text=True)
                self.assertEqual(run.returncode == 0, passes, run.stdout)
                if not passes:
                    self.assertIn(source.split('/', 1)[1].split('/')[0], run.stdout)


if __name__ == '__main__':
    unittest.main()

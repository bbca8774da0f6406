#pragma once

#include "platform/AppServices.h"

#include <QWidget>

#include <array>
#include <optional>
#include <memory>

class _VPNPackagePageState;
class QLabel;
class QPushButton;

// The membership packages: three cards side by side, the chosen one in gold,
// and the pay button that orders the chosen package and opens its payment
// page in the browser. It loads the list once, when created; a card without
// a package is shown disabled.
//
// Object names: "vpnPackagePage", "packageCard0".."packageCard2" (each with
// "packageName", "packagePrice" and the pill "packageSaving"), "packageFeeNote",
// "payButton".
class VPNPackagePage : public QWidget
{
    Q_OBJECT

public:
    static constexpr QRgb kGold = 0xFFD6A650;
    static constexpr QRgb kChosenFill = 0xFFFFF7EC;
    // The card property that marks the chosen card (gold border and fill).
    static constexpr const char *kChosen = "chosen";

    explicit VPNPackagePage(const AppServices &services, QWidget *parent = nullptr);
    ~VPNPackagePage() override;

    _VPNPackagePageState &state() { return *m_state; }

    // "立即以" + price + "元充值", or "立即充值" while no package backs the chosen card.
    static QString payText(const std::optional<QString> &price);

private:
    void redraw();

    std::unique_ptr<_VPNPackagePageState> m_state;
    std::array<QPushButton *, 3> m_cards{};
    QPushButton *m_pay;
};

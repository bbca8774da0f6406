#pragma once

#include <QWidget>

#include <chrono>

class Navigator;

// The first screen: the logo row and a loading animation. A fixed time after
// it is first shown it replaces itself with the home screen, which scales in
// from the centre. It waits for nothing else.
//
// Object names: "splashScreen", "splashLogo", "splashBrand", "splashVpn",
// "splashSpinner", "splashText".
class SplashScreen : public QWidget
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kDefaultDelay{5000};

    explicit SplashScreen(Navigator &navigator, QWidget *parent = nullptr);

    // Tests: shorten the hand-over (zero or negative restores the default).
    static void setDelayForTesting(std::chrono::milliseconds delay);
    static std::chrono::milliseconds delay();

protected:
    void showEvent(QShowEvent *event) override;

private:
    Navigator &m_navigator;
    bool m_started = false;
};

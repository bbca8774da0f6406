#pragma once

// What the billing routes allow.
struct BillingLimits {
    int orderLifetimeSeconds = 24 * 3600;          // an unpaid order expires, and is purged, after this
    int openOrdersPerAccount = 5;                  // unpaid, unexpired orders of one account
    double trafficTotalGb = 200;                   // unless the seed sets trafficTotalGB
    bool demoPayments = false;                     // the payment page's button marks orders paid, with no payment
};

#pragma once

#include <QCoroTask>

// Probes the candidates of Api::apiList in order and fixes Api::baseUrl from
// the first that accepts a TCP connection. Started at launch, never awaited.
QCoro::Task<> initBaseUrl();

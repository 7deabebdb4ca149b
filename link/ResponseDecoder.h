#pragma once
// Copies the values of a validated answer in linkState.rxFrame into DeviceState. The
// layout is chosen by the request in txFrame, not by anything in the answer.

// Caller holds stateLock and calls it only when bit 0 of rxResult is set. An answer whose
// RTN is not 00 or whose INFO is shorter than its layout changes nothing.
void DecodeResponse();

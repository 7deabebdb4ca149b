#pragma once
// Copies the values of a validated answer in linkState.rxFrame into DeviceState. The
// layout is chosen by the request in txFrame, not by anything in the answer.

// Whether the closed frame in rxFrame is a normal answer that can belong to the request
// in txFrame: valid, RTN 00, and an INFO of exactly its layout's length (the identity
// answers: at least the characters read). The frame carries nothing else that ties it
// to its request, so a frame of another length is some other command's answer.
bool AnswerFitsRequest();

// Whether the request in txFrame is answered with readings (a layout to decode), as
// opposed to a bare acknowledgement.
bool RequestHasLayout();

// Caller holds stateLock. An answer for which AnswerFitsRequest is false changes nothing.
void DecodeResponse();

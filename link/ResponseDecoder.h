#pragma once
// Copies the values of a validated answer in a link's rxFrame into the unit's
// DeviceState. The layout is chosen by the request in txFrame, not by anything in the
// answer. The forms without a link work on the process's default link.

struct LinkState;
struct DeviceState;

// Whether the closed frame in rxFrame is a normal answer that can belong to the request
// in txFrame: valid, RTN 00, and an INFO of exactly its layout's length (the identity
// answers: at least the characters read). The frame carries nothing else that ties it
// to its request, so a frame of another length is some other command's answer.
bool AnswerFitsRequest(const LinkState& link);
bool AnswerFitsRequest();

// Whether the request in txFrame is answered with readings (a layout to decode), as
// opposed to a bare acknowledgement.
bool RequestHasLayout(const LinkState& link);
bool RequestHasLayout();

// Caller holds the state's lock. An answer for which AnswerFitsRequest is false changes
// nothing.
void DecodeResponse(const LinkState& link, DeviceState& state);
void DecodeResponse();

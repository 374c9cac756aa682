// Update status codes: an index into the report writer's 40 message texts.
// 0 and 15 count as success.
#ifndef ZEBSTATUS_H
#define ZEBSTATUS_H

const unsigned ZEBSTATUS_SUCCESS = 0;
const unsigned ZEBSTATUS_NOTPRESENT = 7;
const unsigned ZEBSTATUS_NOTUPDATED = 15;

const unsigned ZEBSTATUS_COUNT = 40;

// The message text of every status, in code order.
extern const char* const ZEBStatusMessageTexts[ZEBSTATUS_COUNT];

#endif

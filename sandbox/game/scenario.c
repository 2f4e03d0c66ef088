/*
 * Turns the SANDBOX_GAME_* environment variables into a Scenario. readScenario sets the defaults
 * first, then looks up each variable and hands its text to a parser that overwrites only the
 * fields concerned. The first malformed value ends the parsing and is the one reported.
 */
#include "scenario.h"

#include <stdio.h>
#include <string.h>

// Decimal digits only, within [low, high].
static BOOL number(const char* text, int low, int high, int* value) {
    // Nine digits at most keep the sum within 999999999, which fits the 32-bit long of Windows, so
    // the range check below never sees an overflowed value.
    if (*text == '\0' || strlen(text) > 9) return FALSE;
    long result = 0;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9') return FALSE;
        result = result * 10 + (*c - '0');
    }
    if (result < low || result > high) return FALSE;
    *value = (int)result;
    return TRUE;
}

// Empty when the variable is not set.
static BOOL variable(const char* name, char* value, DWORD size) {
    const DWORD length = GetEnvironmentVariableA(name, value, size);
    // A variable set to nothing also gives length 0 and so leaves the default. A value too long
    // for the buffer answers TRUE with empty text, which every parser here rejects.
    if (length == 0 || length >= size) {
        value[0] = '\0';
        return length == 0 ? FALSE : TRUE;
    }
    return TRUE;
}

static BOOL windowSize(const char* text, struct Scenario* scenario) {
    if (strcmp(text, "none") == 0) {
        scenario->window = FALSE;
        return TRUE;
    }
    char width[8] = {0};
    const char* x = strchr(text, 'x');
    // Five characters at most fit the zero-filled buffer with its terminator. "1024x768" splits
    // into "1024" and "768"; "x768" fails in number() on the empty width.
    if (!x || x - text > 5 || strlen(x + 1) > 5) return FALSE;
    memcpy(width, text, (size_t)(x - text));
    return number(width, 1, 16384, &scenario->width) && number(x + 1, 1, 16384, &scenario->height);
}

static BOOL onClose(const char* text, struct Scenario* scenario) {
    if (strcmp(text, "exit") == 0) {
        scenario->closeSeconds = 0;
        return TRUE;
    }
    if (strcmp(text, "ignore") == 0) {
        scenario->closeSeconds = -1;
        return TRUE;
    }
    // The prefix is 11 characters long, so "exit-after:30" sets closeSeconds to 30.
    return strncmp(text, "exit-after:", 11) == 0 &&
           number(text + 11, 0, 3600, &scenario->closeSeconds);
}

BOOL readScenario(struct Scenario* scenario, char* problem, size_t problemSize) {
    *scenario = (struct Scenario){.exitStatus = 0,
                                  .signal = 0,
                                  .seconds = 5,
                                  .window = TRUE,
                                  .width = 1024,
                                  .height = 768,
                                  .closeSeconds = 0};
    char value[64];
    BOOL valid = TRUE;
    const char* name = "";
    // The assignment inside the call keeps the name of the latest variable looked up; as later
    // lookups need valid, it still names the culprit in the message.
    if (variable(name = "SANDBOX_GAME_EXIT", value, sizeof value)) {
        valid = strncmp(value, "signal:", 7) == 0 ? number(value + 7, 1, 64, &scenario->signal)
                                                  : number(value, 0, 255, &scenario->exitStatus);
    }
    if (valid && variable(name = "SANDBOX_GAME_SECONDS", value, sizeof value)) {
        valid = number(value, 0, 7 * 24 * 3600, &scenario->seconds);
    }
    if (valid && variable(name = "SANDBOX_GAME_WINDOW", value, sizeof value)) {
        valid = windowSize(value, scenario);
    }
    if (valid && variable(name = "SANDBOX_GAME_ON_CLOSE", value, sizeof value)) {
        valid = onClose(value, scenario);
    }
    if (!valid) snprintf(problem, problemSize, "%s has a malformed value \"%s\"", name, value);
    return valid;
}

// The one JSON writer of both answers: compact text (no blank anywhere)
// written straight into an answer buffer, with no allocation. Numbers and
// texts come out as yyjson writes them: integers in decimal; reals in the
// shortest form that reads back as the same double, always with a fraction
// or an exponent; texts with '"', '\' and control characters escaped and
// everything else as it is (the texts are valid UTF-8 already).
#ifndef AMBREL_JSON_WRITER_H
#define AMBREL_JSON_WRITER_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "machine.h"

struct json_writer {
    char *at;
    char *end;          // the last byte of the buffer, kept for the NUL
    bool full;          // a write did not fit: the text is cut and must not be used
    bool comma;         // a value stands before: the next one needs a ','
    bool after_key;     // a key stands before: the next value needs no ','
};

json_writer json_start(char *buffer, std::size_t size);

void json_begin_object(json_writer &w);
void json_end_object(json_writer &w);
void json_begin_array(json_writer &w);
void json_end_array(json_writer &w);
void json_key(json_writer &w, std::string_view key);   // a key needs no escaping

void json_null(json_writer &w);
void json_bool(json_writer &w, bool value);
void json_integer(json_writer &w, std::int64_t value);
void json_real(json_writer &w, double value);           // finite
void json_text(json_writer &w, const char *text);       // NUL-terminated UTF-8

// A key and its value: the reading's integer, or null when it is not known.
void json_member(json_writer &w, std::string_view key, reading value);

// Ends the text with a NUL; false when it did not fit, and then the buffer
// holds no answer.
bool json_finish(json_writer &w);

#endif

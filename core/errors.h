// The short error codes that report_error shows: one per kind of failure.
// The digit names the entry kind (0 binary, 1 text, 2 script).
#pragma once

constexpr char ERR_KIND[] = "type";          // entry kind is not 0, 1 or 2
constexpr char ERR_OPEN_BINARY[] = "op0";    // binary target cannot be created
constexpr char ERR_OPEN_TEXT[] = "op1";      // text target cannot be created
constexpr char ERR_WRITE_TEXT[] = "fp1";     // a text line cannot be written
constexpr char ERR_WRITE_BINARY[] = "wr0";   // binary data cannot be written
constexpr char ERR_CLOSE_BINARY[] = "cl0";   // binary target fails to close (data not stored)
constexpr char ERR_CLOSE_TEXT[] = "cl1";     // text target fails to close
constexpr char ERR_CUT_BINARY[] = "eo0";     // archive ends inside a binary entry's data
constexpr char ERR_CUT_TEXT[] = "eo1";       // archive ends inside a text entry's data
constexpr char ERR_CUT_SCRIPT[] = "eo2";     // archive ends inside a script entry's data
constexpr char ERR_NAME_BINARY[] = "nm0";    // unsafe binary entry name
constexpr char ERR_NAME_TEXT[] = "nm1";      // unsafe text entry name
constexpr char ERR_NAME_SCRIPT[] = "nm2";    // unsafe directory in a script entry name
constexpr char ERR_PATH_BINARY[] = "ln0";    // BaseDir + name longer than 99 characters
constexpr char ERR_PATH_TEXT[] = "ln1";
constexpr char ERR_PATH_SCRIPT[] = "ln2";
constexpr char ERR_SUBSTITUTE[] = "sub";     // substituted text outgrows its room
constexpr char ERR_DIGEST[] = "sum";         // the archive's bytes do not match its digest
constexpr char ERR_LINK_BINARY[] = "lk0";    // a directory part of a binary entry's name is a symbolic link
constexpr char ERR_LINK_TEXT[] = "lk1";      // the same for a text entry
constexpr char ERR_SELF_BINARY[] = "ar0";    // a binary entry's target is the archive being read
constexpr char ERR_SELF_TEXT[] = "ar1";      // the same for a text entry
constexpr char ERR_CONTINUE[] = "cmd";       // continue.cmd cannot be written
constexpr char ERR_COMPRESSED[] = "zst";     // a compressed archive's frame is damaged or cut
constexpr char ERR_SIGNATURE[] = "sig";     // with trusted keys: the archive's signature is missing or not valid

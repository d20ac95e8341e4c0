/*
 * Holds the fixed settings and texts of the MD5 and SFV programs as two constant records, filled
 * by position, so the values must keep the field order of ListingVariant.
 */
#include "checksum.h"

// console_message replaces only the first "%s" of a text, so a second one would be printed as it
// stands.
const ListingVariant LUMO_MD5_VARIANT = {
    DIGEST_MD5,
    ".md5",
    "CHECK.MD5",
    "LumoMD5 v1.0",
    {
        "Check files:  LumoMD5 <MD5-file>\n",
        "Create MD5:   LumoMD5 <file/mask1> <file/mask2>... [MD5-file]\n",
        "Example - create CHECK.MD5 for ALL files (except MD5-files): LumoMD5 *.*\n",
    },
    "Creating MD5-file '%s'\n",
    "Can't write MD5-file '%s'. Aborting\n",
    "Checking MD5-file: '%s'\n",
    "Can't read MD5-file '%s'. Aborting\n",
};

// The usage lines spell out CRC.SFV themselves, so a changed listing name must be changed there
// too.
const ListingVariant LUMO_SFV_VARIANT = {
    DIGEST_CRC32,
    ".sfv",
    "CRC.SFV",
    "LumoSFV v1.0",
    {
        "Check files:  LumoSFV <SFV-file>\n",
        "Create SFV:   LumoSFV <file/mask1> <file/mask2>... [SFV-file]\n",
        "Example - create CRC.SFV for ALL files (except SFV-files): LumoSFV *.*\n",
    },
    "Creating SFV-file '%s'\n",
    "Can't write SFV-file '%s'. Aborting\n",
    "Checking SFV-file: '%s'\n",
    "Can't read SFV-file '%s'. Aborting\n",
};

/* Reads the resources of the Windows programs named on its command line, as Explorer and the
 * loader read them, and prints one line per program:
 *   NAME<TAB>ProductName<TAB>FileVersion<TAB>FileDescription<TAB>icons<TAB>manifest-settings
 * in UTF-8; the settings are the manifest's elements that the release must carry, by name.
 * Exits 1 when a program cannot be read at all. Built and run by
 * scripts/windows-release-check.sh under Wine. */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <shellapi.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

/* Writes text to stdout as UTF-8 without its terminator: with a length of -1 the converted size
   counts the NUL, hence size - 1. Text whose UTF-8 form does not fit the 2048-byte buffer fails to
   convert and prints nothing. */
static void put_utf8(const wchar_t* text) {
    char buffer[2048];
    int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, sizeof buffer, NULL, NULL);
    if (size > 0)
        fwrite(buffer, 1, (size_t)size - 1, stdout);
}

/* Prints one version string from the first language and code page the file lists. Prints "-" when
   there is no translation table, no such string, or an empty one. Language 0x0409 with code page
   0x04b0 gives the path \StringFileInfo\040904b0\ProductName. */
static void put_string(const void* block, const wchar_t* name) {
    wchar_t path[128];
    wchar_t* value = NULL;
    UINT length = 0;
    /* The first translation the file lists. */
    struct { WORD language, codepage; }* translation = NULL;
    UINT translation_size = 0;
    /* At least one whole language/code-page pair must be present before the first one is read. */
    if (VerQueryValueW(block, L"\\VarFileInfo\\Translation", (void**)&translation,
                       &translation_size) && translation_size >= sizeof *translation) {
        swprintf(path, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translation->language,
                 translation->codepage, name);
        if (VerQueryValueW(block, path, (void**)&value, &length) && length > 0) {
            put_utf8(value);
            return;
        }
    }
    fputs("-", stdout);
}

/* Loads the file as data only, so none of its code runs, and reads the manifest resource (type 24,
   ID 1). Its bytes carry no terminator, so they are copied into a zeroed buffer one byte longer
   before strstr scans them. Prints the listed settings found anywhere in that text,
   comma-separated in list order. Prints an empty field when none match, or "no-manifest" when any
   lookup step fails. */
static void put_manifest(const wchar_t* file) {
    static const char* settings[] = {"PerMonitorV2", "activeCodePage", "longPathAware",
                                     "Microsoft.Windows.Common-Controls",
                                     "8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a", NULL};
    HMODULE module = LoadLibraryExW(file, NULL, LOAD_LIBRARY_AS_DATAFILE);
    HRSRC resource = module ? FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)) : NULL;
    HGLOBAL loaded = resource ? LoadResource(module, resource) : NULL;
    const char* text = loaded ? (const char*)LockResource(loaded) : NULL;
    if (text == NULL) {
        fputs("no-manifest", stdout);
    } else {
        DWORD size = SizeofResource(module, resource);
        char* copy = (char*)calloc(size + 1, 1);
        memcpy(copy, text, size);
        int first = 1;
        for (int i = 0; settings[i] != NULL; ++i) {
            if (strstr(copy, settings[i]) != NULL) {
                printf("%s%s", first ? "" : ",", settings[i]);
                first = 0;
            }
        }
        free(copy);
    }
    if (module)
        FreeLibrary(module);
}

/* The wide command line is split with CommandLineToArgvW so that non-ASCII paths survive. The
   first argument, the probe itself, is skipped. */
int main(void) {
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    int status = 0;
    for (int i = 1; i < count; ++i) {
        const wchar_t* file = arguments[i];
        /* NAME is the part after the last backslash only. */
        const wchar_t* base = wcsrchr(file, L'\\');
        put_utf8(base ? base + 1 : file);
        fputs("\t", stdout);
        DWORD ignored = 0;
        DWORD size = GetFileVersionInfoSizeW(file, &ignored);
        void* block = size ? malloc(size) : NULL;
        if (block && GetFileVersionInfoW(file, 0, size, block)) {
            put_string(block, L"ProductName");
            fputs("\t", stdout);
            put_string(block, L"FileVersion");
            fputs("\t", stdout);
            put_string(block, L"FileDescription");
        } else {
            /* Three dashes keep the tab-separated columns in place. The exit status becomes 1 only
               when the file itself cannot be found, not merely when it lacks version information. */
            fputs("-\t-\t-", stdout);
            if (GetFileAttributesW(file) == INVALID_FILE_ATTRIBUTES)
                status = 1;
        }
        free(block);
        /* With index -1 and no output arrays, ExtractIconExW returns the number of icons in the
           file. */
        printf("\t%u\t", ExtractIconExW(file, -1, NULL, NULL, 0));
        put_manifest(file);
        fputs("\n", stdout);
    }
    LocalFree(arguments);
    return status;
}

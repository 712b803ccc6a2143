/* A small dialog program for the tests of qdxdrive: a modeless dialog run by
 * its own message loop, which takes Enter in one edit before the dialog
 * manager does (as the test program's windows do).  Edit 1002 tells the last
 * thing that happened, static 1008 counts the text changes. */
#include <windows.h>

#include <stdio.h>
#include <wchar.h>

#include "drive_fixture.h"

/* Set only once CreateDialogW returns, so it is still null while WM_INITDIALOG runs; the dialog
   procedures work from their own dlg argument, and the message loop uses this one. */
static HWND g_main;
static int g_changes;

static void tell(HWND dlg, const wchar_t *what, const wchar_t *text)
{
    wchar_t line[512];
    swprintf(line, 512, L"%ls%ls", what, text ? text : L"");
    SetDlgItemTextW(dlg, IDC_ECHO, line);
}

static void countChange(HWND dlg)
{
    wchar_t line[64];
    swprintf(line, 64, L"changes:%d", ++g_changes);
    SetDlgItemTextW(dlg, IDC_STATE, line);
}

static INT_PTR CALLBACK childProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp)
{
    (void)lp;
    if (msg == WM_INITDIALOG)
        return TRUE;
    if (msg == WM_COMMAND && (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL)) {
        DestroyWindow(dlg);
        return TRUE;
    }
    return FALSE;
}

static INT_PTR CALLBACK mainProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp)
{
    wchar_t text[256];
    (void)lp;
    switch (msg) {
    case WM_INITDIALOG: {
        static const wchar_t *items[] = {L"55555555", L"AAAAAAAA", L"00000000"};
        for (int i = 0; i < 3; ++i)
            SendDlgItemMessageW(dlg, IDC_WORD, CB_ADDSTRING, 0, (LPARAM)items[i]);
        return TRUE;
    }
    case WM_COMMAND:
        switch (LOWORD(wp)) {
        case IDC_INPUT:
            if (HIWORD(wp) == EN_CHANGE) {
                GetDlgItemTextW(dlg, IDC_INPUT, text, 256);
                tell(dlg, L"edit:", text);
                countChange(dlg);
            }
            return TRUE;
        case IDC_WORD:
            if (HIWORD(wp) == CBN_EDITCHANGE) {
                GetDlgItemTextW(dlg, IDC_WORD, text, 256);
                tell(dlg, L"word:", text);
                countChange(dlg);
            } else if (HIWORD(wp) == CBN_SELCHANGE) {
                /* The edit field can still hold the old text when CBN_SELCHANGE arrives, so the
                   picked item is read from the list. A pick does not raise the change count. */
                const LRESULT i = SendDlgItemMessageW(dlg, IDC_WORD, CB_GETCURSEL, 0, 0);
                SendDlgItemMessageW(dlg, IDC_WORD, CB_GETLBTEXT, (WPARAM)i, (LPARAM)text);
                tell(dlg, L"pick:", text);
            }
            return TRUE;
        case IDC_SWITCH:
            tell(dlg, IsDlgButtonChecked(dlg, IDC_SWITCH) ? L"switch:1" : L"switch:0", NULL);
            return TRUE;
        case IDC_ASK: {
            /* The box runs its own message loop, so the echo changes only after the answer:
               answered:1 for OK, answered:2 for Cancel. */
            const int r = MessageBoxW(dlg, L"要继续吗？", L"驱动测试", MB_OKCANCEL | MB_ICONQUESTION);
            swprintf(text, 256, L"answered:%d", r);
            tell(dlg, text, NULL);
            return TRUE;
        }
        case IDC_DISABLED:
            tell(dlg, L"disabled button clicked", NULL);
            return TRUE;
        case IDC_OPEN:
            /* Modeless and owned by dlg: the call returns at once, the loop in wWinMain serves the
               child's messages, and childProc ends it with DestroyWindow, not EndDialog. */
            CreateDialogW(GetModuleHandleW(NULL), MAKEINTRESOURCEW(IDD_CHILD), dlg, childProc);
            return TRUE;
        case IDOK:
            tell(dlg, L"ok", NULL);
            return TRUE;
        case IDCANCEL:
            tell(dlg, L"cancel", NULL);
            return TRUE;
        }
        break;
    case WM_CLOSE:
        /* Leads to WM_DESTROY, whose PostQuitMessage(7) ends the loop and makes 7 the exit code.
           IDOK and IDCANCEL only report and leave the window open. */
        DestroyWindow(dlg);
        return TRUE;
    case WM_DESTROY:
        PostQuitMessage(7);
        return TRUE;
    }
    return FALSE;
}

int WINAPI wWinMain(HINSTANCE inst, HINSTANCE prev, PWSTR cmd, int show)
{
    MSG msg;
    (void)prev;
    (void)cmd;
    (void)show;
    g_main = CreateDialogW(inst, MAKEINTRESOURCEW(IDD_FIXTURE), NULL, mainProc);
    if (!g_main)
        return 1;
    while (GetMessageW(&msg, NULL, 0, 0) > 0) {
        /* Must come before IsDialogMessageW, which would turn Enter into a press of the default
           button. The continue swallows the key, so no WM_CHAR follows from it. */
        if (msg.message == WM_KEYDOWN && msg.wParam == VK_RETURN && GetFocus() == GetDlgItem(g_main, IDC_INPUT)) {
            wchar_t text[256];
            GetDlgItemTextW(g_main, IDC_INPUT, text, 256);
            tell(g_main, L"enter:", text);
            continue;
        }
        /* GA_ROOT follows parents but not owners, so a message for the child dialog yields that
           dialog and Tab or Enter works there too. A message without a window gives null and is
           simply dispatched. */
        HWND top = GetAncestor(msg.hwnd, GA_ROOT);
        if (top && IsDialogMessageW(top, &msg))
            continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return (int)msg.wParam;
}

/*
 * Opens one window through the Win32 API, paints a centred title in it and pumps its messages on
 * the calling thread until it closes or the deadline passes. showWindowUntil puts the close rule
 * in a static before it creates the window, because the window procedure reads it from there.
 * Closing runs as a chain: WM_CLOSE leads to DestroyWindow, at once or through the timer,
 * WM_DESTROY then posts WM_QUIT, and that ends the loop with FALSE. The window class name can be
 * registered only once, so the function serves one call per process.
 */
#include "window.h"

#include <stdio.h>

static const wchar_t title[] = L"Vesperine";
static const UINT_PTR closingTimer = 1;
static int closeSeconds = 0;

static LRESULT CALLBACK handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_PAINT: {
            PAINTSTRUCT paint;
            HDC dc = BeginPaint(window, &paint);
            RECT area;
            GetClientRect(window, &area);
            HBRUSH background = CreateSolidBrush(RGB(0x1c, 0x2a, 0x3a));
            FillRect(dc, &area, background);
            DeleteObject(background);
            HFONT font = CreateFontW(64, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                     DEFAULT_PITCH, L"Tahoma");
            HGDIOBJ previous = SelectObject(dc, font);
            SetBkMode(dc, TRANSPARENT);
            SetTextColor(dc, RGB(0xe8, 0xd8, 0xb0));
            DrawTextW(dc, title, -1, &area, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
            // A font must not be deleted while it is selected into a device context, so the
            // earlier one goes back first.
            SelectObject(dc, previous);
            DeleteObject(font);
            EndPaint(window, &paint);
            return 0;
        }
        case WM_CLOSE:
            printf("close requested\n");
            // Output to a pipe or file is buffered; the flush lets a reader see the request while
            // the window is still open.
            fflush(stdout);
            if (closeSeconds < 0) return 0;
            if (closeSeconds > 0) {
                // Saving: the window goes once it is done; a second request changes nothing.
                SetTimer(window, closingTimer, (UINT)closeSeconds * 1000, NULL);
                return 0;
            }
            DestroyWindow(window);
            return 0;
        case WM_TIMER:
            if (wParam != closingTimer) break;
            KillTimer(window, closingTimer);
            DestroyWindow(window);
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

BOOL showWindowUntil(int width, int height, ULONGLONG deadline, int onClose, BOOL* opened) {
    closeSeconds = onClose;
    const HINSTANCE instance = GetModuleHandleW(NULL);
    const WNDCLASSW windowClass = {.lpfnWndProc = handle,
                                   .hInstance = instance,
                                   .hCursor = LoadCursorW(NULL, (LPCWSTR)IDC_ARROW),
                                   .lpszClassName = L"VesperineMain"};
    RECT frame = {0, 0, width, height};
    // Grows the client rectangle by borders and caption: left and top turn negative, so the outer
    // size is the difference of the edges.
    AdjustWindowRect(&frame, WS_OVERLAPPEDWINDOW, FALSE);
    HWND window = NULL;
    if (RegisterClassW(&windowClass)) {
        window = CreateWindowExW(0, windowClass.lpszClassName, title, WS_OVERLAPPEDWINDOW,
                                 CW_USEDEFAULT, CW_USEDEFAULT, frame.right - frame.left,
                                 frame.bottom - frame.top, NULL, NULL, instance, NULL);
    }
    *opened = window != NULL;
    if (!window) return FALSE;
    ShowWindow(window, SW_SHOWNORMAL);
    UpdateWindow(window);
    for (;;) {
        MSG message;
        while (PeekMessageW(&message, NULL, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) return FALSE;
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) {
            DestroyWindow(window);
            return TRUE;
        }
        // Sleeps until new input or the deadline. Only input that arrived since the last peek ends
        // the wait, so the queue has to be drained first.
        MsgWaitForMultipleObjects(0, NULL, FALSE, (DWORD)(deadline - now), QS_ALLINPUT);
    }
}

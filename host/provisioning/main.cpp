// The host terminal's whole life: banner, provisioning of the board, the
// search for the bridge's COM port, the terminal on it, and a key press to end.
#include <windows.h>
#include <conio.h>
#include <stdio.h>
#include <stdlib.h>

#include "../../firmware-image/firmware_image.h"
#include "serial/hid_port.h"
#include "serial/hid_scan.h"
#include "serial/port_scan.h"
#include "serial/terminal.h"
#include "load_firmware.h"

// The EZ-USB device, lent to load_firmware, which opens and closes it.
HANDLE ezusb_handle;

// The bridge's HID interface is taken when no bridge port is listed and it
// has been found on this many scans in a row (two seconds): longer than the
// HID virtual-COM-port driver, where it is installed, takes to list its port
// once the bridge is there, so that the driver's port still wins.
constexpr int hid_interface_scans = 3;

// Index of the lowest of bits 0 to 30 set in a found port bitmask.
static int lowest_port(int ports)
{
    int port = 0;
    while (port < 30 && !(ports & (1 << port)))
        port++;
    return port;
}

int main(int argc, char** argv, char** envp)
{
    (void)argc;
    (void)argv;
    (void)envp;

    printf("<<< QIM (Vornik) Serial-Comm-terminal w/Tazlin >>>\n");
    printf("\n");

    int provisioned = 0;
    if (load_firmware(0, &ezusb_handle, firmware_image, "Cypress", "XXXX") != 0) {
        printf("EZ-USBボードが見つからないか、既にファーム転送済みです。\n");
    } else {
        provisioned = 1;
        printf("ファームウェアをPCからEZ-USBボードに転送しました。\n");
    }

    int failed_scans = 0;
    int hid_scans = 0;
    char hid_path[512];
    int ports;
    for (;;) {
        ports = scan_serial_ports();
        if (ports > 0)
            break;
        hid_scans = hid_find_bridge(hid_path, sizeof hid_path) == 0 ? hid_scans + 1 : 0;
        if (hid_scans >= hid_interface_scans)
            break;
        Sleep(1000);
        failed_scans++;
        if (failed_scans > 2)
            printf("シリアルポート検索中...\n");
        if (failed_scans > 6) {
            printf("見つかりませんでした。\n");
            printf("TazlinInstを実行してドライバをインストールしてください。\n");
            if (provisioned == 0)
                printf("あるいは、USBケーブルの接続を確認してください。\n");
            printf("[ 何かキーを押して下さい ]\n");
            _getch();
            exit(1);
        }
    }

    int port = 0;
    if (ports > 0) {
        port = lowest_port(ports);
        if (provisioned == 1)
            printf("割り当てられた通信ポートはCOM%dです。\n", port);
        else
            printf("通信ポートはCOM%dです。\n", port);
    } else {
        printf("ブリッジをHIDインターフェースで使用します。\n");
        hid_port_choose(hid_path);
    }

    run_terminal(port);
    printf("シリアル通信を終了しました。\n");
    printf("[ 何かキーを押して下さい ]\n");
    _getch();
    return 0;
}

; A small firmware for the board's tests: it takes over from the chip
; (RENUM) by leaving the bus and coming back, answers GET_DESCRIPTOR for its
; device and configuration descriptors through SUDPTR, completes
; SET_CONFIGURATION, stalls everything else, and echoes every EP2 OUT packet
; back on EP1 IN. The setup-data interrupt (autovectored) only sets a flag.
        .area CSEG (ABS,CODE)

        .equ USBIRQ,  0x7FAB
        .equ USBIEN,  0x7FAE
        .equ USBBAV,  0x7FAF
        .equ EP0CS,   0x7FB4
        .equ IN1CS,   0x7FB6
        .equ IN1BC,   0x7FB7
        .equ OUT2CS,  0x7FC8
        .equ OUT2BC,  0x7FC9
        .equ SUDPTRH, 0x7FD4
        .equ USBCS,   0x7FD6
        .equ IN07VAL, 0x7FDE
        .equ OUT07VAL,0x7FDF
        .equ BREQ,    0x7FE9
        .equ WVALUEH, 0x7FEB
        .equ EXIF,    0x91
        .equ EIE,     0xE8
        .equ setup_pending, 0x00   ; bit 0 of internal RAM byte 0x20

        .org 0x0000
        ljmp start

        .org 0x0043                ; USB vector: the chip writes 0x0045
        ljmp usb_table

        .org 0x0080
start:  mov sp,#0x60
        mov dptr,#IN07VAL
        mov a,#0x03
        movx @dptr,a
        mov dptr,#OUT07VAL
        mov a,#0x05
        movx @dptr,a
        mov dptr,#USBCS            ; off the bus, firmware answers requests
        mov a,#0x0A
        movx @dptr,a
        mov r7,#0                  ; a short pause off the bus
pause:  djnz r7,pause
        mov a,#0x06                ; back on the bus
        movx @dptr,a
        mov dptr,#USBBAV           ; autovector on
        mov a,#0x01
        movx @dptr,a
        mov dptr,#USBIEN           ; setup data only
        mov a,#0x01
        movx @dptr,a
        setb 0xE8                  ; EIE.0: USB interrupt
        setb EA

main:   jbc setup_pending,dispatch_now
        mov dptr,#OUT2CS           ; a packet for the firmware?
        movx a,@dptr
        jb acc.1,main
        mov dptr,#IN1CS            ; room to send it back?
        movx a,@dptr
        jb acc.1,main
        mov dptr,#OUT2BC
        movx a,@dptr
        mov r2,a
        mov r3,a
        mov r0,#0
copy:   mov a,r2
        jz copied
        mov dph,#0x7D              ; OUT2BUF 0x7DC0
        mov a,#0xC0
        add a,r0
        mov dpl,a
        movx a,@dptr
        mov r4,a
        mov dph,#0x7E              ; IN1BUF 0x7E80
        mov a,#0x80
        add a,r0
        mov dpl,a
        mov a,r4
        movx @dptr,a
        inc r0
        djnz r2,copy
copied: mov dptr,#IN1BC
        mov a,r3
        movx @dptr,a
        mov dptr,#OUT2BC           ; give the buffer back
        movx @dptr,a
        sjmp main
dispatch_now:
        acall dispatch
        sjmp main

dispatch:
        mov dptr,#BREQ
        movx a,@dptr
        cjne a,#0x06,not_descriptor
        mov dptr,#WVALUEH
        movx a,@dptr
        cjne a,#0x01,not_device
        mov r6,#>device_descriptor
        mov r7,#<device_descriptor
        sjmp send
not_device:
        cjne a,#0x02,stall
        mov r6,#>config_descriptor
        mov r7,#<config_descriptor
send:   mov dptr,#SUDPTRH
        mov a,r6
        movx @dptr,a
        inc dptr
        mov a,r7
        movx @dptr,a
        sjmp release
not_descriptor:
        cjne a,#0x09,stall         ; SET_CONFIGURATION completes
        sjmp release
stall:  mov dptr,#EP0CS
        movx a,@dptr
        orl a,#0x01
        movx @dptr,a
release:
        mov dptr,#EP0CS
        movx a,@dptr
        orl a,#0x02
        movx @dptr,a
        ret

isr_setup_data:
        push acc
        push dpl
        push dph
        setb setup_pending
        anl EXIF,#0xEF
        mov dptr,#USBIRQ
        mov a,#0x01
        movx @dptr,a
        pop dph
        pop dpl
        pop acc
isr_none:
        reti

device_descriptor:
        .db 0x12,0x01,0x10,0x01,0x00,0x00,0x00,0x40
        .db 0x34,0x12,0x78,0x56,0x01,0x00,0x00,0x00,0x00,0x01
config_descriptor:
        .db 0x09,0x02,0x20,0x00,0x01,0x01,0x00,0x80,0x32
        .db 0x09,0x04,0x00,0x00,0x02,0xFF,0x00,0x00,0x00
        .db 0x07,0x05,0x81,0x03,0x40,0x00,0x01
        .db 0x07,0x05,0x02,0x03,0x40,0x00,0x01

        .org 0x0200                ; autovector table: setup data first
usb_table:
        ljmp isr_setup_data
        .db 0
        ljmp isr_none
        .db 0
        ljmp isr_none
        .db 0
        ljmp isr_none
        .db 0
        ljmp isr_none
        .db 0

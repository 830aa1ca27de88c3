; Fixed points of the image: the reset entry and start-up, the resume and USB
; interrupt vectors, and usb_vector_table on its 256-byte boundary.
;
; The chip's autovector rewrites the byte at 0x0045 with the offset of the USB
; interrupt source (0x00, 0x04, ... 0x54), so the long jump at 0x0043 lands on
; the matching 4-byte entry of usb_vector_table at 0x0A00. Nothing runs
; before start-up: it clears internal RAM 0x00-0x7F (every variable starts at
; zero; there are no initial values to copy), puts the stack above every
; variable and enters firmware_main.

        .module vectors
        .globl  _firmware_main
        .globl  _isr_setup_data, _isr_start_of_frame, _isr_setup_token
        .globl  _isr_suspend, _isr_bus_reset, _isr_resume
        .globl  _usb_vector_table, _startup, _bare_reti
        .globl  __start__stack

        .area   VECTORS (ABS,CODE)

        .org    0x0000
reset_entry:
        ljmp    _startup

_startup:
        clr     a
        mov     r0,#0x7f
clear_iram:                     ; 0x7F down to 0x01; 0x00 is r0 itself, 0 at the end
        mov     @r0,a
        djnz    r0,clear_iram
        mov     sp,#(__start__stack - 1)
        ljmp    _firmware_main

        .org    0x0033
resume_vector:
        ljmp    _isr_resume

_bare_reti:                     ; target of the reserved and endpoint slots
        reti

        .org    0x0043
usb_vector:                     ; 02 0A 00: the chip replaces the 0x00
        .db     0x02, 0x0a, 0x00

        .org    0x0a00
_usb_vector_table:
        ljmp    _isr_setup_data         ; 0x00 setup data
        .db     0
        ljmp    _isr_start_of_frame     ; 0x04 start of frame
        .db     0
        ljmp    _isr_setup_token        ; 0x08 setup token
        .db     0
        ljmp    _isr_suspend            ; 0x0C suspend
        .db     0
        ljmp    _isr_bus_reset          ; 0x10 bus reset
        .db     0
        .rept   17                      ; 0x14 reserved, 0x18-0x54 endpoints (never enabled)
        ljmp    _bare_reti
        .db     0
        .endm

; The stack starts where the linker puts this area: above every variable.
        .area   SSEG
__start__stack:
        .ds     1

; A halt inside an interrupt routine (an ajmp to itself), entered after a
; loop: the run stops there, one interrupt level in progress.
	.area CODE (ABS)
	.org 0
	ljmp start
	.org 0x03
	inc 0x41
	ajmp .
	.org 0x30
start:
	mov sp,#0x60
	mov ie,#0x81          ; EA, EX0
	mov r1,#5
count:
	inc 0x42
	djnz r1,count
	setb tcon.1           ; IE0
	nop
	sjmp .                ; not reached

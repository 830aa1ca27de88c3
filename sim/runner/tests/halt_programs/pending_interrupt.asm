; The halt is reached with timer 0's request pending: the run stops there,
; before the interrupt is accepted (its routine would count in 0x40).
	.area CODE (ABS)
	.org 0
	ljmp start
	.org 0x0b
	inc 0x40
	reti
	.org 0x30
start:
	mov sp,#0x60
	mov ie,#0x82          ; EA, ET0
	nop
	setb tcon.5           ; TF0
	sjmp .

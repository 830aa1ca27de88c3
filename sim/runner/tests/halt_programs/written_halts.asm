; Halts in RAM the program writes: a self-jump present at the start is
; overwritten with NOPs before it is reached (the run goes on through it),
; and the halt it ends at is written by MOVX and then jumped to.
	.area CODE (ABS)
	.org 0
	mov dptr,#stale
	clr a
	movx @dptr,a
	inc dptr
	movx @dptr,a
	mov r7,#1
stale:
	sjmp .
	mov dptr,#0x2345
	mov a,#0x80
	movx @dptr,a
	inc dptr
	mov a,#0xfe
	movx @dptr,a
	mov r6,#2
	ljmp 0x2345

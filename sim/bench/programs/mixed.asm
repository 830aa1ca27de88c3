; A mix like the bridge's main loop: calls and returns, MOVX through DPTR
; and @R1 over a ring in external RAM, indirect internal RAM, the stack, bit
; tests and arithmetic; runs for ever.
	.area CODE (ABS)
	.org 0
start:
	mov sp,#0x60
	mov dptr,#0x2000
	mov p2,#0x21          ; page of MOVX @R1 on the reference chip
	mov 0x92,#0x21        ; and on this chip (MPAGE)
	mov r1,#0
loop:
	mov r7,#16
inner:
	acall step_ring
	acall mix
	djnz r7,inner
	sjmp loop

step_ring:
	movx a,@dptr
	add a,#3
	movx @dptr,a
	inc dptr
	mov a,dph
	anl a,#0x03
	orl a,#0x20
	mov dph,a
	movx a,@r1
	xrl a,dpl
	movx @r1,a
	inc r1
	ret

mix:
	push acc
	mov r0,#0x40
	mov @r0,a
	inc r0
	xch a,@r0
	addc a,#0x11
	da a
	mov c,acc.0
	rlc a
	jnc no_carry
	cpl a
no_carry:
	jb acc.3,bit_set
	setb 0x00
bit_set:
	cjne a,#0x55,not_equal
not_equal:
	pop acc
	ret

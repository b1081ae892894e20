# Sorting: pairs in their own order, by a key, and strings.
use strict;
use warnings;

sub checksum {
    my ($items) = @_;
    my $c = 0;
    for my $t (@$items) {
        $c = ($c * 31 + $t->[0] + $t->[1]) % 1000003;
    }
    return $c;
}

sub run {
    my ($n) = @_;
    my @items;
    for my $i (0 .. $n - 1) {
        push @items, [($i * 7919) % 1009, ($i * 3137) % 100003];
    }
    my @a = sort { $a->[0] <=> $b->[0] || $a->[1] <=> $b->[1] } @items;
    my @b = sort { $a->[1] <=> $b->[1] } @items;
    my @words = sort map { $_->[1] . '' } @items;
    my $c = 0;
    for my $w (@words[0 .. 999]) {
        $c = ($c * 7 + length($w)) % 1000003;
    }
    return (checksum(\@a), checksum(\@b), $c, $words[0], $words[-1]);
}

my $n = @ARGV ? $ARGV[0] : 60000;
printf "tuples %d key %d words %d %s %s\n", run($n);

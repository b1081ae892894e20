# binary-trees: many short-lived trees of pairs and one long-lived tree.
use strict;
use warnings;

sub make {
    my ($d) = @_;
    return [undef, undef] if $d == 0;
    $d--;
    return [make($d), make($d)];
}

sub check {
    my ($t) = @_;
    my ($l, $r) = @$t;
    return 1 unless defined $l;
    return 1 + check($l) + check($r);
}

my $n = @ARGV ? $ARGV[0] : 13;
my $min_depth = 4;
my $max_depth = $min_depth + 2 > $n ? $min_depth + 2 : $n;
my $stretch = $max_depth + 1;
printf "stretch tree of depth %d\t check: %d\n", $stretch, check(make($stretch));
my $long_lived = make($max_depth);
for (my $d = $min_depth; $d <= $max_depth; $d += 2) {
    my $iterations = 1 << ($max_depth - $d + $min_depth);
    my $chk = 0;
    for my $i (1 .. $iterations) {
        $chk += check(make($d));
    }
    printf "%d\t trees of depth %d\t check: %d\n", $iterations, $d, $chk;
}
printf "long lived tree of depth %d\t check: %d\n", $max_depth, check($long_lived);
